// Changing a device's master IP and its own addresses by MAC: two attempts, as
// device type 51 and then 96, under one session id.
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "discovery_fixture.h"

using disctest::DiscoveryTest;
using fake::FakeLink;
using fake::FakeLog;
using fake::SentFrame;

namespace {

// Calls ChangeMasterIp and ChangeDeviceIp against a fake link and checks the return code, the
// frames sent and the lines logged. script() installs a hook that plays the device for both
// attempts, and messages() pairs each call with the frames it should produce, so one test body
// covers both. The fake link and log are shared, and the fixture resets them only once per test. A
// test that loops must therefore clear them itself, or it counts frames and lines of the previous
// round.
constexpr char kMac[] = "00:11:22:33:44:55";

/// What the device does with one attempt.
enum class Outcome { kOk, kBadStatus, kSilent, kRefused };

const char* name(Outcome outcome) {
    switch (outcome) {
        case Outcome::kOk:
            return "ok";
        case Outcome::kBadStatus:
            return "bad status";
        case Outcome::kSilent:
            return "silent";
        case Outcome::kRefused:
            return "refused";
    }
    // Every enumerator returns inside the switch, so this is reached only with a value cast from
    // outside the enum.
    return "";
}

// Gives the code a call should return when this outcome decides it, that is, when it belongs to
// the last attempt made.
int codeOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::kOk:
            return SDK_OK;
        case Outcome::kBadStatus:
            return SDK_ERR_DEVICE_STATUS;
        case Outcome::kSilent:
            return SDK_ERR_TIMEOUT;
        case Outcome::kRefused:
            return SDK_ERR_SEND_FAILED;
    }
    return -1;
}

/// Scripts the two attempts. Answers come inside the send, on the UDP client
/// endpoint from another address, so a time-out of 0 is enough.
void script(Outcome first, Outcome second) {
    // Set before the call, because the first send needs its result before the hook has had a
    // chance to run. 0 makes a send count as refused, 1 as accepted.
    FakeLink::instance().setSendResult(first == Outcome::kRefused ? 0 : 1);
    FakeLink::instance().onSend([first, second](const SentFrame& frame) {
        // The device type in the sent header is what tells the attempts apart: 51 is the first,
        // anything else the second.
        const Outcome now = frame.head.dev_type == 51 ? first : second;
        if (frame.head.dev_type == 51) {
            // The first send is the last moment the script has control before the second, so the
            // result is switched here. Without it, refused then ok would refuse both attempts.
            FakeLink::instance().setSendResult(second == Outcome::kRefused ? 0 : 1);
        }
        // Silent and refused attempts both deliver nothing; they differ only in the send result.
        if (now == Outcome::kOk || now == Outcome::kBadStatus) {
            // Copying the sent header gives the answer the session id the call is waiting for.
            // Only the status is changed.
            ZIRU_HEAD_Para head = frame.head;
            head.status = now == Outcome::kOk ? kStatusOk : 0x4E4F;
            FakeLink::instance().deliver(19027, head, "{}", "10.20.30.40");
        }
    });
}

// The default applies only to direct calls. Through Message::call the function is a std::function,
// which drops default arguments, so the time-out has to be passed there.
int changeMaster(int timeout = 0) {
    return ChangeMasterIp(kMac, "192.168.1.10", timeout);
}
int changeDevice(int timeout = 0) {
    return ChangeDeviceIp(kMac, "255.255.255.0", "192.168.1.1", "192.168.1.20", timeout);
}

// One of the two calls under test, with the command number and the exact bodies expected for
// device types 51 and 96.
struct Message {
    // The name as it appears in log lines, with a lower-case first letter, not the exported name.
    const char* function;
    std::function<int(int)> call;
    uint16_t cmd;
    std::string body51;
    std::string body96;
};

// Bodies are compared as strings, so key order counts: the keys are in alphabetical order, not in
// the order of the call's arguments. ChangeDeviceIp takes mask, gateway, device, while its body
// starts with deviceIp.
std::vector<Message> messages() {
    return {
        {"changeMasterIp", changeMaster, 1954,
         R"({"mac":"00:11:22:33:44:55","masterIp":"192.168.1.10","type":51})",
         R"({"mac":"00:11:22:33:44:55","masterIp":"192.168.1.10","type":96})"},
        {"changeDeviceIp", changeDevice, 1795,
         R"({"deviceIp":"192.168.1.20","gatewayIp":"192.168.1.1","mac":"00:11:22:33:44:55",)"
         R"("netMask":"255.255.255.0","type":51})",
         R"({"deviceIp":"192.168.1.20","gatewayIp":"192.168.1.1","mac":"00:11:22:33:44:55",)"
         R"("netMask":"255.255.255.0","type":96})"},
    };
}

// Builds the line a call logs with its result: for "changeMasterIp" and 0 it ends in
// "return_value:0".
std::string resultLine(const char* function, int code) {
    return std::string(function) +
           " -> SDKSendCommonBySocketId -> return_value:" + std::to_string(code);
}

}  // namespace

TEST_F(DiscoveryTest, BothAttemptsCarryTheHeaderAndBodyOfTheirDeviceType) {
    for (const Message& m : messages()) {
        SCOPED_TRACE(m.function);
        FakeLink::instance().clearSent();
        // Silence on both attempts makes the call go through both sends, so both frames can be
        // inspected.
        script(Outcome::kSilent, Outcome::kSilent);
        // Reading the next id does not use it up, so this is the id the coming call will take.
        const uint32_t session = SDKManagerTestAccess::nextSessionId();
        EXPECT_EQ(m.call(0), SDK_ERR_TIMEOUT);
        const auto sent = FakeLink::instance().sent();
        ASSERT_EQ(sent.size(), 2u);
        // The pointers stay valid because the vector returned by messages() lives until the loop
        // ends.
        const char* bodies[] = {m.body51.c_str(), m.body96.c_str()};
        const uint8_t types[] = {51, 96};
        for (int i = 0; i < 2; ++i) {
            const ZIRU_HEAD_Para& head = sent[i].head;
            EXPECT_EQ(sent[i].kind, SentFrame::Kind::kBySocketId);
            EXPECT_EQ(sent[i].socket_id, FakeLink::kUdpClientSocketId);
            EXPECT_EQ(head.flag, 0);
            EXPECT_EQ(head.msg_class, 0x80);
            EXPECT_EQ(head.msg_type, 0x43);
            EXPECT_EQ(head.cmd, m.cmd);
            EXPECT_EQ(head.status, 0);
            EXPECT_EQ(head.dev_type, types[i]);
            EXPECT_EQ(head.device_id, 0u);
            EXPECT_EQ(head.session_id, session);
            EXPECT_EQ(sent[i].body, bodies[i]);
        }
        // Two frames went out but the counter moved by one, which shows that the attempts share a
        // single id.
        EXPECT_EQ(SDKManagerTestAccess::nextSessionId(), session + 1);
        // An attempt that timed out must not leave its wait registered.
        EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
    }
}

// Every failure of the first attempt leads to the second, whose code is returned
// and logged; success of the first returns 0 at once without a line.
TEST_F(DiscoveryTest, SecondAttemptFollowsAnyFailureOfTheFirst) {
    const Outcome all[] = {Outcome::kOk, Outcome::kBadStatus, Outcome::kSilent, Outcome::kRefused};
    for (const Message& m : messages()) {
        for (Outcome first : all) {
            for (Outcome second : all) {
                // After a successful first attempt the second never happens, so one such pairing
                // is enough. That leaves 13 of the 16 combinations for each call.
                if (first == Outcome::kOk && second != Outcome::kOk) continue;
                SCOPED_TRACE(std::string(m.function) + ": " + name(first) + ", then " +
                             name(second));
                FakeLink::instance().clearSent();
                FakeLog::clear();
                script(first, second);
                if (first == Outcome::kOk) {
                    EXPECT_EQ(m.call(0), SDK_OK);
                    EXPECT_EQ(FakeLink::instance().sent().size(), 1u);
                    EXPECT_TRUE(FakeLog::lines().empty());
                    continue;
                }
                // The first attempt's code is discarded: bad status followed by silence returns
                // SDK_ERR_TIMEOUT, not SDK_ERR_DEVICE_STATUS.
                EXPECT_EQ(m.call(0), codeOf(second));
                EXPECT_EQ(FakeLink::instance().sent().size(), 2u);
                EXPECT_TRUE(FakeLog::has(resultLine(m.function, codeOf(second)), fake::kDebug));
            }
        }
    }
}

// Both attempts share a session id, so the first attempt's answer, arriving while
// the second waits, completes the second; on the UDP server endpoint, from any address.
TEST_F(DiscoveryTest, LateAnswerToTheFirstAttemptCompletesTheSecond) {
    for (const Message& m : messages()) {
        SCOPED_TRACE(m.function);
        // The hook below takes the front of the sent list as the first attempt. Without this
        // clear, the second round would find the other call's frame there, with an outdated
        // session id.
        FakeLink::instance().clearSent();
        FakeLog::clear();
        FakeLink::instance().onSend([](const SentFrame& frame) {
            // The type 51 frame gets no answer, so with a time-out of 0 the first attempt fails
            // and the second is sent.
            if (frame.head.dev_type != 96) return;
            const SentFrame first = FakeLink::instance().sent().front();
            ZIRU_HEAD_Para head = first.head;
            head.status = kStatusOk;
            // The header still says device type 51 while the type 96 attempt waits, so the call
            // can succeed only if the device type plays no part in matching.
            FakeLink::instance().deliverUdpServer(head, "{}", "172.16.0.9");
        });
        EXPECT_EQ(m.call(0), SDK_OK);
        EXPECT_EQ(FakeLink::instance().sent().size(), 2u);
        // Success on the second attempt is logged with 0, whereas success on the first logs
        // nothing.
        EXPECT_TRUE(FakeLog::has(resultLine(m.function, 0), fake::kDebug));
    }
}

TEST_F(DiscoveryTest, AnswerFromAnotherThreadWithinTheTimeoutEndsTheFirstAttempt) {
    FakeLink::instance().onSend([](const SentFrame& frame) {
        // The frame is captured by value because the hook's reference may no longer be valid when
        // the thread gets to run.
        std::thread([frame] {
            ZIRU_HEAD_Para head = frame.head;
            head.status = kStatusOk;
            FakeLink::instance().deliver(19027, head, "{}", "10.1.1.1");
        }).detach();
    });
    // The answer may come after the send has returned, so this test needs a real waiting time;
    // with 0 the first attempt could give up before it.
    EXPECT_EQ(changeMaster(5), SDK_OK);
    // A single frame shows that the call waited for the answer instead of moving on to device type
    // 96.
    EXPECT_EQ(FakeLink::instance().sent().size(), 1u);
}

TEST_F(DiscoveryTest, NullTextsReturn15AndSendNothing) {
    const uint32_t first_session = SDKManagerTestAccess::nextSessionId();
    EXPECT_EQ(ChangeMasterIp(nullptr, "192.168.1.10", 0), SDK_ERR_EXCEPTION);
    EXPECT_EQ(ChangeMasterIp(kMac, nullptr, 0), SDK_ERR_EXCEPTION);
    // A null text leaves no line in ChangeMasterIp, while ChangeDeviceIp below logs one Info line
    // for each refused call.
    EXPECT_TRUE(FakeLog::lines().empty());
    const char* texts[] = {kMac, "255.255.255.0", "192.168.1.1", "192.168.1.20"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        FakeLog::clear();
        // A fresh copy each round keeps exactly one argument null, so every position is tested on
        // its own.
        const char* t[4] = {texts[0], texts[1], texts[2], texts[3]};
        t[i] = nullptr;
        EXPECT_EQ(ChangeDeviceIp(t[0], t[1], t[2], t[3], 0), SDK_ERR_EXCEPTION);
        EXPECT_EQ(FakeLog::messages(fake::kInfo),
                  std::vector<std::string>{resultLine("changeDeviceIp", 15)});
    }
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    // The refused calls took no session id, so they ended before a request was numbered.
    EXPECT_EQ(SDKManagerTestAccess::nextSessionId(), first_session);
}

// Texts go into the bodies verbatim, escaped as JSON requires; text that is not
// UTF-8 cannot be written as JSON and ends the call with 15 before any send.
TEST_F(DiscoveryTest, TextsAreEscapedAndInvalidTextIsRefused) {
    script(Outcome::kOk, Outcome::kOk);
    // The text holds a quote, a backslash and a line feed. The raw string below shows each as its
    // two-character JSON escape.
    EXPECT_EQ(ChangeMasterIp("a\"b\\c\n", "192.168.1.10", 0), SDK_OK);
    EXPECT_EQ(FakeLink::instance().sent().at(0).body,
              R"({"mac":"a\"b\\c\n","masterIp":"192.168.1.10","type":51})");

    FakeLink::instance().clearSent();
    // The byte 0xFF cannot occur anywhere in UTF-8.
    EXPECT_EQ(ChangeMasterIp("\xff", "1.2.3.4", 0), SDK_ERR_EXCEPTION);
    EXPECT_TRUE(FakeLog::has("更改管理机IPchangeMasterIp异常！", fake::kError));
    // A good call between the two bad ones shows that the failure does not block later calls. Its
    // frame is cleared next so that the final check does not count it.
    EXPECT_EQ(changeDevice(), SDK_OK);
    FakeLink::instance().clearSent();
    EXPECT_EQ(ChangeDeviceIp("\xfe", "255.255.255.0", "192.168.1.1", "192.168.1.20", 0),
              SDK_ERR_EXCEPTION);
    EXPECT_TRUE(FakeLink::instance().sent().empty());
}

// A plain TEST, because the DiscoveryTest fixture would start the SDK.
TEST(AddressChangeBeforeInit, IsRefusedWithSixteen) {
    EXPECT_EQ(ChangeMasterIp(kMac, "192.168.1.10", 0), SDK_ERR_NOT_INITIALISED);
    // The null text gives 16 here rather than 15, so initialisation is checked before the
    // arguments.
    EXPECT_EQ(ChangeMasterIp(kMac, nullptr, 0), SDK_ERR_NOT_INITIALISED);
    EXPECT_EQ(ChangeDeviceIp(kMac, "255.255.255.0", "192.168.1.1", "192.168.1.20", 0),
              SDK_ERR_NOT_INITIALISED);
    EXPECT_TRUE(FakeLink::instance().sent().empty());
}

// An address a lane cannot use takes a site visit to undo: it is refused with
// 19 before anything is sent, and the line names what is wrong.
TEST_F(DiscoveryTest, AddressesALaneCannotUseAreRefusedBeforeSending) {
    const struct {
        const char* mask;
        const char* gateway;
        const char* device;
    } refused[] = {
        {"255.255.255.0", "192.168.1.20", "192.168.1.1x"},  // not a dotted quad
        {"192.168.1.20", "192.168.1.1", "255.255.255.0"},   // arguments swapped
        {"banana", "192.168.1.1", "192.168.1.20"},
        {"255.255.0.255", "192.168.1.1", "192.168.1.20"},    // mask not contiguous
        {"255.255.255.255", "192.168.1.1", "192.168.1.20"},  // no room for a host
        {"255.255.255.0", "192.168.1.1", "192.168.1.0"},     // the network's own address
        {"255.255.255.0", "192.168.1.1", "192.168.1.255"},   // its broadcast address
        {"255.255.255.0", "192.168.1.1", "0.0.0.7"},
        {"240.0.0.0", "224.0.0.1", "224.0.0.5"},            // multicast
        {"255.255.255.0", "10.0.0.1", "192.168.1.20"},      // gateway outside the subnet
        {"255.255.255.0", "192.168.1.20", "192.168.1.20"},  // gateway is the device
        {"255.255.255.0", "192.168.1.1", "010.1.1.1"},      // leading zero
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r.mask) + " " + r.gateway + " " + r.device);
        FakeLog::clear();
        EXPECT_EQ(ChangeDeviceIp(kMac, r.mask, r.gateway, r.device, 1), SDK_ERR_INVALID_ARGUMENT);
        const auto errors = FakeLog::messages(fake::kError);
        ASSERT_EQ(errors.size(), 1u);
        // rfind with start position 0 can match only at the beginning, so this tests the prefix
        // and leaves the rest of the text, which names the problem, open.
        EXPECT_EQ(errors[0].rfind("changeDeviceIp参数无效，不发送：", 0), 0u) << errors[0];
    }
    // A master IP comes without a mask, so it can be judged only by the address itself: its form,
    // a first octet of 0, multicast, the all-ones broadcast or an empty text.
    for (const char* master : {"banana", "0.1.2.3", "224.0.0.9", "255.255.255.255", ""}) {
        SCOPED_TRACE(master);
        EXPECT_EQ(ChangeMasterIp(kMac, master, 1), SDK_ERR_INVALID_ARGUMENT);
    }
    EXPECT_TRUE(FakeLink::instance().sent().empty());

    // Usable ones go out, the MAC as given: a wrong MAC matches no device.
    script(Outcome::kOk, Outcome::kOk);
    EXPECT_EQ(ChangeDeviceIp("not a mac", "255.255.255.252", "10.1.0.1", "10.1.0.2", 0), SDK_OK);
    EXPECT_EQ(ChangeDeviceIp(kMac, "255.0.0.0", "10.0.0.1", "10.200.3.4", 0), SDK_OK);
    EXPECT_EQ(ChangeMasterIp(kMac, "127.0.0.1", 0), SDK_OK);
    // Each call succeeds on its first attempt, so three calls make three frames.
    EXPECT_EQ(FakeLink::instance().sent().size(), 3u);
}
