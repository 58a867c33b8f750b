// Relay of maintenance-tool messages to a registered device and back.
#include <cstring>
#include <thread>

#include "messages_fixture.h"

using fake::Callbacks;
using fake::FakeLink;
using fake::FakeLog;
using fake::SentFrame;
using msgtest::MessagesTest;

namespace {

constexpr char kToolIp[] = "127.0.0.1";
constexpr char kDevice7Ip[] = "10.0.0.7";

// The device at kDevice7Ip answers every frame sent to it, from another thread.
void deviceAnswers(uint16_t status, const std::string& body) {
    // The status and body are copied into the hook and again into the thread, because both run
    // after this function has returned.
    FakeLink::instance().onSend([=](const SentFrame& frame) {
        // The relay's reply to the tool passes through the same hook. Without this check it would
        // be answered as if it had gone to the device.
        if (frame.ip != kDevice7Ip) return;
        std::thread([=] { FakeLink::instance().answer(frame, status, body); }).detach();
    });
}

// The class and device type are set by hand so that the byte comparison of whole heads notices a
// relay that rebuilds the head instead of passing it on.
ZIRU_HEAD_Para toolHead(uint16_t cmd, uint32_t device_id, uint32_t session_id) {
    ZIRU_HEAD_Para head = fake::makeHead(cmd, 0, device_id, session_id);
    head.msg_class = 0x08;
    head.dev_type = 3;
    return head;
}

}  // namespace

TEST_F(MessagesTest, ToolMessageIsRelayedAndTheAnswerReturnsToTheTool) {
    fake::putDevice(7, kDevice7Ip);
    deviceAnswers(kStatusOk, R"({"answer":"from device"})");
    // Fixes the session id the relay will take for the device, so that the expected head can be
    // written down in full.
    SDKManagerTestAccess::setNextSessionId(5000);
    // 1908 from the tool is relayed, never handed to the status handler.
    const ZIRU_HEAD_Para head = toolHead(1908, 7, 0x12345678u);
    FakeLink::instance().deliver(5678, head, R"({"any":"thing"})", kToolIp);

    // The first frame is the relay to the device, the second the answer to the tool.
    const auto sent = FakeLink::instance().waitForSent(2);
    ASSERT_EQ(sent.size(), 2u);
    // Only the session id changes on the way out. The relay uses one of its own, as ids chosen by
    // tools could clash with each other or with those of the SDK's own requests.
    ZIRU_HEAD_Para to_device = head;
    to_device.session_id = 5000;
    EXPECT_EQ(sent[0].ip, kDevice7Ip);
    EXPECT_EQ(sent[0].port, 8021);
    EXPECT_EQ(std::memcmp(&sent[0].head, &to_device, sizeof to_device), 0);
    EXPECT_EQ(sent[0].body, R"({"any":"thing"})");

    // On the way back the tool sees its own session id, 0x12345678, with the status the device
    // gave. The 5000 stays between the SDK and the device.
    ZIRU_HEAD_Para to_tool = head;
    to_tool.status = kStatusOk;
    EXPECT_EQ(sent[1].ip, kToolIp);
    EXPECT_EQ(sent[1].port, 5678);
    EXPECT_EQ(std::memcmp(&sent[1].head, &to_tool, sizeof to_tool), 0);
    EXPECT_EQ(sent[1].body, R"({"answer":"from device"})");

    msgtest::drain();
    // A 1908 treated as a device's own message would have reached a callback.
    EXPECT_TRUE(Callbacks::calls().empty());
    EXPECT_TRUE(msgtest::errors().empty());
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}

TEST_F(MessagesTest, ToolMessageWithNonZeroStatusIsRelayedToo) {
    fake::putDevice(7, kDevice7Ip);
    deviceAnswers(kStatusOk, "ok");
    // A status of kStatusOk in the head does not turn the message into an answer to some request:
    // on the tool port it is still relayed, and the tool gets its session id 9 back.
    FakeLink::instance().deliver(5678, fake::makeHead(2112, kStatusOk, 7, 9), "x", kToolIp);
    const auto sent = FakeLink::instance().waitForSent(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, "ok");
    EXPECT_EQ(sent[1].head.session_id, 9u);
}

TEST_F(MessagesTest, ToolMessageForAnUnknownDeviceIsLoggedAndDropped) {
    // The largest 32-bit id also checks that the log prints it unsigned, not as -1.
    FakeLink::instance().deliver(5678, toolHead(1909, 4294967295u, 3), "x", kToolIp);
    EXPECT_TRUE(FakeLog::waitFor("ToolProtocolIssue没有找到对应设备：deviceId=4294967295"));
    msgtest::drain();
    EXPECT_TRUE(msgtest::sentToDevices().empty());
}

TEST_F(MessagesTest, FailedRelayGivesTheToolNothing) {
    fake::putDevice(7, kDevice7Ip);
    const struct {
        std::string name;
        int send_result;
        uint16_t answer_status;
    } cases[] = {{"send refused", 0, kStatusOk}, {"device status not OK", 1, 0x4E4F}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one fake link, so the frames of the first must go before the second
        // counts its own.
        FakeLink::instance().clearSent();
        FakeLink::instance().setSendResult(c.send_result);
        deviceAnswers(c.answer_status, "refused");
        FakeLink::instance().deliver(5678, toolHead(1909, 7, 3), "x", kToolIp);
        // The fake records a frame even when it reports the send as failed, so one frame is
        // expected in both cases.
        ASSERT_EQ(FakeLink::instance().waitForSent(1).size(), 1u);
        // The send result goes back to success so that the setting does not leak into what
        // follows.
        FakeLink::instance().setSendResult(1);
        msgtest::drain();
        // The device's answer ends the relay when it comes, on the link thread.
        EXPECT_TRUE(fake::waitUntil([] { return SDKManagerTestAccess::pendingCount() == 0; }));
        const auto sent = msgtest::sentToDevices();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].ip, kDevice7Ip);
    }
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}

// Two tools on one host: each answer goes back on the link of the tool that asked.
TEST_F(MessagesTest, TwoToolsOnOneHostEachGetTheirOwnAnswer) {
    fake::putDevice(7, kDevice7Ip);
    FakeLink::instance().onSend([](const SentFrame& frame) {
        // The session id in the body is the one the relay chose, so each answer names the request
        // it belongs to.
        if (frame.ip != kDevice7Ip) return;
        const std::string body = "for " + std::to_string(frame.head.session_id);
        std::thread([=] { FakeLink::instance().answer(frame, kStatusOk, body); }).detach();
    });
    const uint16_t tool_a = FakeLink::instance().openLink(kToolIp, 5678);
    // Both links share address and port. A lookup by these two could pick this later link,
    // although the message below arrives on the first.
    const uint16_t tool_b = FakeLink::instance().openLink(kToolIp, 5678);  // the newer one
    FakeLink::instance().deliver(5678, toolHead(1909, 7, 1), "from A", kToolIp, tool_a);
    const auto sent = FakeLink::instance().waitForSent(2);
    ASSERT_EQ(sent.size(), 2u);
    // The answer is sent by link id rather than by address, which is what keeps two tools on one
    // host apart.
    EXPECT_EQ(sent[1].kind, SentFrame::Kind::kByLinkId);
    EXPECT_EQ(sent[1].link_id, tool_a);
    EXPECT_NE(sent[1].link_id, tool_b);
    EXPECT_EQ(sent[1].head.session_id, 1u);
    // The tool sees its own session id 1 in the head, while the body still carries the id from the
    // relayed frame; together they show that the right answer was matched.
    EXPECT_EQ(sent[1].body, "for " + std::to_string(sent[0].head.session_id));
}

// A device that never answers holds up nothing: the relay is sent and the
// worker goes on; other requests are handled at once.
TEST_F(MessagesTest, SilentDeviceDoesNotHoldTheWorker) {
    // No hook is set for sent frames, so nothing answers the relay.
    fake::putDevice(7, kDevice7Ip);
    FakeLink::instance().deliver(5678, toolHead(1909, 7, 3), "x", kToolIp);
    msgtest::deliverRequest(1908, "{}", 8, 50, "10.0.0.8");
    // The two seconds are shorter than the relay's timeout. A worker that waited for device 7
    // would miss them, and the status request of device 8 would not be handled in time.
    ASSERT_TRUE(Callbacks::waitFor("status", 1, std::chrono::seconds(2)));
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 1u) << "the relay still waits";
    // The relay's link closing ends it: the tool gets nothing.
    const auto sent = msgtest::sentToDevices();
    // The link id is taken from the relayed frame, since the test did not choose it.
    ASSERT_FALSE(sent.empty());
    FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_CLOSED, sent[0].link_id,
                                          kDevice7Ip, 8021);
    // Checked without waiting: the closing has to end the relay before notifyConnection returns.
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}

TEST(ToolRelayDeadlines, ExpiredRelaysAreDroppedAndAnsweredOnesIgnored) {
    PendingRequests& pending = SDKManagerTestAccess::pending();
    ToolRelay& relay = SDKManagerTestAccess::toolRelay();
    // Times are handed to track and tick, so the test moves the clock by adding seconds and does
    // not sleep.
    const auto now = ToolRelay::Clock::now();
    const MsgContext late{5, 1909, 1};
    const MsgContext answered{5, 1909, 2};
    bool late_done = false;
    // Each relay lives in two places: PendingRequests holds its callback and ToolRelay its
    // deadline. They share the MsgContext as key and have to be emptied together.
    pending.add(late, [&](MsgResponse&) { late_done = true; });
    pending.add(answered, [&](MsgResponse&) { relay.finish(answered); });
    EXPECT_TRUE(relay.track(late, now + ToolRelay::kTimeout));
    EXPECT_TRUE(relay.track(answered, now + std::chrono::seconds(1)));
    // The earliest deadline wins, not the one tracked first.
    EXPECT_EQ(relay.nextDeadline(), now + std::chrono::seconds(1));
    ZIRU_HEAD_Para head = fake::makeHead(1909, kStatusOk, 0, 2);
    // Session id 2 in the head selects the second context. Its callback calls finish, which
    // removes the deadline.
    EXPECT_TRUE(pending.complete(5, head, "ok", true));
    EXPECT_EQ(relay.inFlight(), 1u) << "an answered relay stops its clock";
    EXPECT_EQ(relay.nextDeadline(), now + ToolRelay::kTimeout);
    // At two seconds the answered relay would be overdue, had it not been finished. Nothing
    // expires, and tick returns the next deadline to wait for.
    EXPECT_EQ(relay.tick(now + std::chrono::seconds(2)), now + ToolRelay::kTimeout);
    EXPECT_EQ(pending.size(), 1u);
    // By 16 seconds the late relay is overdue. The tick drops it from both places without running
    // its callback, and returns empty as no deadline is left.
    EXPECT_FALSE(relay.tick(now + std::chrono::seconds(16)).has_value());
    EXPECT_EQ(pending.size(), 0u);
    EXPECT_FALSE(late_done) << "a relay that timed out sends nothing";
    EXPECT_FALSE(relay.nextDeadline().has_value());
}

TEST(ToolRelayDeadlines, RelaysInFlightAreBounded) {
    ToolRelay& relay = SDKManagerTestAccess::toolRelay();
    const auto deadline = ToolRelay::Clock::now() + ToolRelay::kTimeout;
    // The session ids differ, so each call takes a place of its own.
    for (uint32_t i = 0; i < ToolRelay::kMaxInFlight; ++i) {
        ASSERT_TRUE(relay.track(MsgContext{5, 1909, i}, deadline));
    }
    // At the limit a new relay is turned away; no older one is pushed out to make room.
    EXPECT_FALSE(relay.track(MsgContext{5, 1909, 99999}, deadline));
    // Finishing one relay frees exactly the place that the refused context then takes.
    relay.finish(MsgContext{5, 1909, 0});
    EXPECT_TRUE(relay.track(MsgContext{5, 1909, 99999}, deadline));
}
