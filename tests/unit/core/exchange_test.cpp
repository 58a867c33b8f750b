// Sending a command and pairing it with its answer.
#include <climits>
#include <cstring>
#include <set>
#include <thread>

#include "fakes/sdk_fixture.h"

using fake::FakeLink;
using fake::FakeLog;
using fake::SentFrame;

namespace {

SDKManager& sdk() {
    return SDKManagerTestAccess::sdk();
}

// The route of a device on the open link of ip (opened if there is none).
DeviceRoute routeOf(const std::string& ip) {
    // A link id of 0 means none is open yet. Reusing an open link keeps repeated calls within a
    // test on the same link.
    uint16_t link = FakeLink::instance().linkOf(ip, 8021);
    if (link == 0) link = FakeLink::instance().openLink(ip, 8021);
    return DeviceRoute{link, ip};
}

ZIRU_HEAD_Para commandHead(uint16_t cmd = 1909) {
    // Each head takes a fresh session id from the SDK's counter, so two commands built here do not
    // compete for the same answer.
    return fake::makeHead(cmd, 0, 12, sdk().getSessionId());
}

// Answers each frame synchronously inside the send, before the sender waits.
void answerInsideSend(uint16_t status, const std::string& body) {
    // The handler outlives this function, so status and body are captured by value; references
    // would dangle by the time a frame is sent.
    FakeLink::instance().onSend(
        [=](const SentFrame& frame) { FakeLink::instance().answer(frame, status, body); });
}

class Exchange : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an SDK
    // that did not start.
    void SetUp() override { ASSERT_EQ(fake::initSdk(), SDK_OK); }
};

class ExchangeBySocketId : public ::testing::Test {
  protected:
    // The true argument also starts the UDP endpoints; sends by socket id go out on the UDP client
    // among them.
    void SetUp() override { ASSERT_EQ(fake::initSdk(true), SDK_OK); }
};

}  // namespace

TEST(SessionId, FirstIdOfAProcessIsNotOne) {
    // Random per process (a chance of 2^-32 to be 1), so answers guessed blindly miss.
    EXPECT_NE(SDKManagerTestAccess::nextSessionId(), 1u);
}

TEST(SessionId, CountsUpFromItsStartAcrossThreads) {
    // The start is random per process; from there ids count up.
    SDKManagerTestAccess::setNextSessionId(1);
    // These two calls use up ids 1 and 2, which is why the threads below must receive exactly 3 to
    // 8002.
    EXPECT_EQ(sdk().getSessionId(), 1u);
    EXPECT_EQ(sdk().getSessionId(), 2u);
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized after, so each thread appends to its own list
    // without a lock.
    std::vector<std::vector<uint32_t>> ids(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < 1000; ++i) ids[t].push_back(sdk().getSessionId());
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<uint32_t> all;
    for (const auto& list : ids) all.insert(list.begin(), list.end());
    // The set drops duplicates, so 8 * 1000 distinct ids prove none was handed out twice. Together
    // with the smallest being 3 and the largest 8002, they also prove that none was skipped.
    EXPECT_EQ(all.size(), 8000u);
    EXPECT_EQ(*all.begin(), 3u);
    EXPECT_EQ(*all.rbegin(), 8002u);
}

TEST(SessionId, WrapsToZero) {
    SDKManagerTestAccess::setNextSessionId(0xFFFFFFFFu);
    EXPECT_EQ(sdk().getSessionId(), 0xFFFFFFFFu);
    // The counter is an unsigned 32-bit value, so it passes from 0xFFFFFFFF to 0, and 0 is handed
    // out like any other id.
    EXPECT_EQ(sdk().getSessionId(), 0u);
}

TEST_F(Exchange, SendsHeaderAndBodyOnTheLinkOfTheRouteOnly) {
    // The route names the older of two links to the same address and port. A send that looked the
    // link up by address could pick the newer one, which the link id check below would show.
    const uint16_t device_link = FakeLink::instance().openLink("10.0.0.5", 8021);
    FakeLink::instance().openLink("10.0.0.5", 8021);  // newer, from the same address
    answerInsideSend(kStatusOk, "{\"r\":1}");
    ZIRU_HEAD_Para head = commandHead();
    std::string answer = "old";
    EXPECT_EQ(
        sdk().SDKSendCommon(DeviceRoute{device_link, "10.0.0.5"}, head, "{\"a\":1}", answer, 1),
        SDK_OK);
    EXPECT_EQ(answer, "{\"r\":1}");
    const auto sent = FakeLink::instance().sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, SentFrame::Kind::kByLinkId);
    EXPECT_EQ(sent[0].link_id, device_link);
    EXPECT_EQ(sent[0].ip, "10.0.0.5");
    EXPECT_EQ(sent[0].port, 8021);
    // The header must go out byte for byte as the caller built it, because the session id in it is
    // what pairs the answer with this call.
    EXPECT_EQ(std::memcmp(&sent[0].head, &head, sizeof head), 0);
    EXPECT_EQ(sent[0].body, "{\"a\":1}");
    // The entry that waited for the answer must be gone once the call returns; one left behind
    // would pile up with every command.
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}

TEST_F(Exchange, NullBodySendsEmptyBody) {
    answerInsideSend(kStatusOk, "");
    std::string answer;
    EXPECT_EQ(sdk().SDKSendCommon(routeOf("10.0.0.5"), commandHead(), nullptr, answer, 1), SDK_OK);
    EXPECT_EQ(FakeLink::instance().sent()[0].body, "");
}

TEST_F(Exchange, AnswerFromAnotherThreadWakesTheSender) {
    fake::answerAll(kStatusOk, [](const SentFrame&) { return "late but fine"; });
    std::string answer;
    // Five is only an upper bound here: SDK_OK requires that the answer wakes the sender before
    // the timeout runs out.
    EXPECT_EQ(sdk().SDKSendCommon(routeOf("10.0.0.5"), commandHead(), "x", answer, 5), SDK_OK);
    EXPECT_EQ(answer, "late but fine");
}

TEST_F(Exchange, OtherStatusGivesFourteenAndKeepsTheAnswerString) {
    // Any status other than kStatusOk still ends the exchange, but as an error: the body "err" is
    // not handed to the caller and the pending entry is removed.
    answerInsideSend(0x4552, "err");
    std::string answer = "unchanged";
    EXPECT_EQ(sdk().SDKSendCommon(routeOf("10.0.0.5"), commandHead(), "x", answer, 1),
              SDK_ERR_DEVICE_STATUS);
    EXPECT_EQ(answer, "unchanged");
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}

TEST_F(Exchange, ZeroOrNegativeTimeoutWithoutAnswerGivesTwelve) {
    // Negative timeouts behave like 0. INT_MIN is the extreme case, since negating it or scaling
    // it to a smaller unit overflows an int.
    for (int timeout : {0, -5, INT_MIN}) {
        std::string answer = "unchanged";
        EXPECT_EQ(sdk().SDKSendCommon(routeOf("10.0.0.5"), commandHead(), "x", answer, timeout),
                  SDK_ERR_TIMEOUT);
        EXPECT_EQ(answer, "unchanged");
    }
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}

TEST_F(Exchange, HugeTimeoutDoesNotOverflow) {
    fake::answerAll(kStatusOk, [](const SentFrame&) { return "ok"; });
    std::string answer;
    // INT_MAX overflows an int as soon as it is scaled or added to a point in time. A deadline
    // that wrapped into the past would end this call with SDK_ERR_TIMEOUT instead of SDK_OK.
    EXPECT_EQ(sdk().SDKSendCommon(routeOf("10.0.0.5"), commandHead(), "x", answer, INT_MAX),
              SDK_OK);
}

TEST_F(Exchange, LateAnswerIsDroppedSilently) {
    // Starting the SDK in SetUp writes log lines; they are cleared so that the final check sees
    // only what the timeout and the late answer log.
    FakeLog::clear();
    std::string answer;
    ASSERT_EQ(sdk().SDKSendCommon(routeOf("10.0.0.5"), commandHead(), "x", answer, 0),
              SDK_ERR_TIMEOUT);
    // Replays an answer to the recorded frame after its sender has given up. It must neither
    // revive a pending entry nor land in the inbound queue as if it were a request from the
    // device.
    FakeLink::instance().answer(FakeLink::instance().sent()[0], kStatusOk, "late");
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
    EXPECT_EQ(SDKManagerTestAccess::inbound().size(), 0u);
    EXPECT_TRUE(FakeLog::lines().empty());
}

TEST_F(Exchange, AnswerFromAnotherPeerDoesNotCount) {
    FakeLink::instance().onSend([](const SentFrame& frame) {
        // Session id and status fit the waiting command; only the sender's address differs. The
        // answer comes inside the send, so a timeout of 0 is enough: had it been accepted, the
        // call would have returned SDK_OK.
        FakeLink::instance().answer(frame, kStatusOk, "forged", "10.0.0.66");
    });
    std::string answer;
    EXPECT_EQ(sdk().SDKSendCommon(routeOf("10.0.0.5"), commandHead(), "x", answer, 0),
              SDK_ERR_TIMEOUT);
    EXPECT_EQ(answer, "");
}

// Only the link the command went out on may answer it: not another link of
// the same address, nor a datagram from it.
TEST_F(Exchange, AnswerOnAnotherLinkOrInADatagramDoesNotCount) {
    FakeLink::instance().onSend([](const SentFrame& frame) {
        ZIRU_HEAD_Para head = frame.head;
        head.status = kStatusOk;
        // All three deliveries carry the right session id and address. The first differs in its
        // link id, the second arrives on the UDP port, and the third is handed over without a link
        // at all, although its port text says 8021.
        FakeLink::instance().deliver(8021, head, "other link", frame.ip, 4242);
        FakeLink::instance().deliver(19027, head, "datagram", frame.ip);
        sdk().HandleContext(head, nullptr, 0, frame.ip.c_str(), "8021");
    });
    std::string answer;
    EXPECT_EQ(sdk().SDKSendCommon(routeOf("10.0.0.5"), commandHead(), "x", answer, 0),
              SDK_ERR_TIMEOUT);
    EXPECT_EQ(answer, "");
}

TEST_F(Exchange, WithoutALinkTheSendFails) {
    std::string answer;
    EXPECT_EQ(
        sdk().SDKSendCommon(DeviceRoute{kNoLink, "10.0.0.77"}, commandHead(1909), "x", answer, 1),
        SDK_ERR_SEND_FAILED);
    // The failure comes before anything reaches the wire, yet the log line still names address,
    // port and command.
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    EXPECT_TRUE(FakeLog::has(
        "SDKSendCommon()->ziRU_TcpSendBy_IPPORT发送失败ret=0，ip=10.0.0.77,port=8021,cmd=1909",
        fake::kError));
}

TEST_F(Exchange, RefusedSendGivesElevenAndLogsIt) {
    // A result of 0 from the library means the frame was not sent. The call then fails at once
    // instead of waiting out its timeout, and leaves no pending entry.
    FakeLink::instance().setSendResult(0);
    std::string answer = "unchanged";
    EXPECT_EQ(sdk().SDKSendCommon(routeOf("10.0.0.5"), commandHead(1909), "x", answer, 1),
              SDK_ERR_SEND_FAILED);
    EXPECT_EQ(answer, "unchanged");
    EXPECT_TRUE(FakeLog::has(
        "SDKSendCommon()->ziRU_TcpSendBy_IPPORT发送失败ret=0，ip=10.0.0.5,port=8021,cmd=1909",
        fake::kError));
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}

TEST_F(Exchange, EmptyAnswerWakesWithEmptyText) {
    answerInsideSend(kStatusOk, "");
    std::string answer = "unchanged";
    EXPECT_EQ(sdk().SDKSendCommon(routeOf("10.0.0.5"), commandHead(), "x", answer, 1), SDK_OK);
    // An empty body is a real answer and overwrites the caller's string, unlike a timeout or an
    // error status, which leave it alone.
    EXPECT_EQ(answer, "");
}

TEST_F(Exchange, AnswerIsCutAtNulAndNeverReadPastItsLength) {
    FakeLink::instance().onSend([](const SentFrame& frame) {
        ZIRU_HEAD_Para head = frame.head;
        head.status = kStatusOk;
        // Exactly three bytes, no terminator: reading further would overrun.
        auto body = std::make_unique<uint8_t[]>(3);
        // The heap block is exactly as long as the body, so a memory checker can catch a read of a
        // fourth byte.
        std::memcpy(body.get(), "abc", 3);
        char ip[] = "10.0.0.5";
        char port[] = "8021";
        FakeLink::instance().deliverRaw(8021, head, 3, body.get(), ip, port);
    });
    std::string answer;
    EXPECT_EQ(sdk().SDKSendCommon(routeOf("10.0.0.5"), commandHead(), "x", answer, 1), SDK_OK);
    EXPECT_EQ(answer, "abc");

    FakeLink::instance().onSend([](const SentFrame& frame) {
        // The explicit length of 5 keeps the NUL and "cd" in the body. Built from the literal
        // alone, the string would already end at "ab" and the cut would not be tested.
        FakeLink::instance().answer(frame, kStatusOk, std::string("ab\0cd", 5));
    });
    EXPECT_EQ(sdk().SDKSendCommon(routeOf("10.0.0.5"), commandHead(), "x", answer, 1), SDK_OK);
    EXPECT_EQ(answer, "ab");
}

TEST_F(Exchange, SixteenConcurrentSendersEachGetTheirOwnAnswer) {
    // Every answer carries the session id of its own command, so an answer handed to the wrong
    // sender shows up as a mismatch.
    fake::answerAll(kStatusOk,
                    [](const SentFrame& frame) { return std::to_string(frame.head.session_id); });
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 50; ++i) {
                ZIRU_HEAD_Para head = commandHead();
                std::string answer;
                const int result = sdk().SDKSendCommon(routeOf("10.0.0.5"), head, "x", answer, 5);
                // Failures of all 16 * 50 = 800 exchanges are added up in an atomic counter, which
                // the main thread checks after joining.
                if (result != SDK_OK || answer != std::to_string(head.session_id)) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}

TEST_F(ExchangeBySocketId, SendsOnTheUdpClientAndAcceptsAnyPeer) {
    FakeLink::instance().onSend([](const SentFrame& frame) {
        // The answer comes from an address the caller did not name. A send by socket id has no
        // route to compare it with, so the session id alone pairs the two.
        FakeLink::instance().deliver(
            19027,
            [&] {
                ZIRU_HEAD_Para head = frame.head;
                head.status = kStatusOk;
                return head;
            }(),
            "done", "192.0.2.44");
    });
    std::string answer;
    EXPECT_EQ(sdk().SDKSendCommonBySocketId(commandHead(1954), "{}", answer, 1), SDK_OK);
    EXPECT_EQ(answer, "done");
    EXPECT_EQ(FakeLink::instance().sent()[0].kind, SentFrame::Kind::kBySocketId);
    EXPECT_EQ(FakeLink::instance().sent()[0].socket_id, FakeLink::kUdpClientSocketId);
}

TEST_F(ExchangeBySocketId, SearchRequestDoesNotWait) {
    std::string answer = "unchanged";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sdk().SDKSendCommonBySocketId(commandHead(1793), nullptr, answer, 100), SDK_OK);
    // Nothing answers this command, so a call that waited would last for its whole timeout of 100.
    // The limit of 50 seconds leaves a slow machine plenty of room.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
    EXPECT_EQ(answer, "unchanged");
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}

TEST_F(ExchangeBySocketId, BodyTooLongForTheEndpointIsNotSent) {
    // A UDP datagram's length field has 16 bits and ends at 65535, so 70000 bytes cannot go out in
    // one datagram.
    const std::string body(70000, 'x');
    std::string answer;
    EXPECT_EQ(sdk().SDKSendCommonBySocketId(commandHead(1954), body.c_str(), answer, 1),
              SDK_ERR_SEND_FAILED);
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    EXPECT_TRUE(FakeLog::has(
        "SDKSendCommonBySocketId()->ziRU_SendBySocketId发送失败ret=0，cmd=1954", fake::kError));
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}

TEST_F(Exchange, SendThatThrowsLeavesNoPendingEntry) {
    // The exception travels through SDKSendCommon to the caller, so the pending entry has to be
    // removed during unwinding and not only on the normal return paths.
    FakeLink::instance().onSend([](const SentFrame&) -> void { throw std::runtime_error("boom"); });
    std::string answer;
    EXPECT_THROW(sdk().SDKSendCommon(routeOf("10.0.0.5"), commandHead(), "x", answer, 1),
                 std::runtime_error);
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}

TEST_F(Exchange, ZeroTimeoutSucceedsWhenTheAnswerIsAlreadyStored) {
    // The counterpart of the zero timeout above: a stored answer must be looked for before the
    // timeout is judged, otherwise this call would give SDK_ERR_TIMEOUT.
    answerInsideSend(kStatusOk, "there already");
    std::string answer;
    EXPECT_EQ(sdk().SDKSendCommon(routeOf("10.0.0.5"), commandHead(), "x", answer, 0), SDK_OK);
    EXPECT_EQ(answer, "there already");
}
