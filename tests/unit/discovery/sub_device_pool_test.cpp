// The address pool of a registered device's sub-devices.
#include <string>

#include "discovery_fixture.h"

using fake::FakeLink;
using fake::FakeLog;
using fake::SentFrame;

namespace {

// Checks SetSubDevIpPool against the fake link and the fake log. SetUp registers device 5 and
// makes the link answer with an OK status, so a call that gets as far as sending succeeds unless a
// test replaces that handler. The tests cover the stages of a call: admitting the device, building
// the JSON body, sending the frame and judging the answer. A call refused before sending must
// leave neither a frame nor a log line behind.
constexpr char kIp[] = "10.0.0.5";

class SubDevIpPool : public disctest::DiscoveryTest {
  protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        fake::putDevice(5, kIp);
        FakeLink::instance().onSend(
            [](const SentFrame& frame) { FakeLink::instance().answer(frame, kStatusOk, "{}"); });
    }
};

std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

}  // namespace

TEST_F(SubDevIpPool, SendsTheCommandFrameWithItsBody) {
    // Read before the call, because the frame sent by the call is expected to carry this very id.
    const uint32_t session = SDKManagerTestAccess::nextSessionId();
    EXPECT_EQ(SetSubDevIpPool("5", "192.168.2.0", "24", "[1,2]", 1), SDK_OK);
    const auto sent = FakeLink::instance().sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, SentFrame::Kind::kByLinkId);
    EXPECT_EQ(sent[0].ip, kIp);
    EXPECT_EQ(sent[0].port, 8021);
    const ZIRU_HEAD_Para& head = sent[0].head;
    EXPECT_EQ(head.flag, 0x8000);
    EXPECT_EQ(head.msg_class, 0x80);
    EXPECT_EQ(head.msg_type, 0x43);
    EXPECT_EQ(head.cmd, 1801);
    EXPECT_EQ(head.status, 0);
    EXPECT_EQ(head.dev_type, 16);
    EXPECT_EQ(head.device_id, 5u);
    EXPECT_EQ(head.session_id, session);
    // Keys come out in alphabetical order, not argument order, and the list is embedded as JSON
    // while address and mask stay strings.
    EXPECT_EQ(sent[0].body,
              R"({"deviceId":"5","ipList":[1,2],"netAddress":"192.168.2.0","netMaskCode":"24"})");
    EXPECT_TRUE(FakeLog::lines().empty());
}

TEST_F(SubDevIpPool, BodiesForEachInput) {
    struct Case {
        const char* device_id;
        const char* net_address;
        const char* mask;
        const char* list;
        const char* body;
    };
    // 255 levels of its own, plus the document that the list completes.
    const std::string deepest = "[" + nested(254) + "]";
    // A null argument leaves its key out. The id is sent as the caller wrote it: "0005" finds
    // device 5 but stays "0005" in the body. A null body here means that only the successful send
    // is checked.
    const Case cases[] = {
        {"5", nullptr, nullptr, nullptr, R"({"deviceId":"5"})"},
        {"0005", "a\"b", nullptr, nullptr, R"({"deviceId":"0005","netAddress":"a\"b"})"},
        {"5", nullptr, "24", R"( [ {"z":1, "a":"x"} ] )",
         R"({"deviceId":"5","ipList":[{"a":"x","z":1}],"netMaskCode":"24"})"},
        // The list completes a document; what it yields as "ipList" is sent.
        {"5", nullptr, nullptr, R"(1,"other":2)", R"({"deviceId":"5","ipList":1})"},
        {"5", nullptr, nullptr, deepest.c_str(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list != nullptr ? std::string(c.list).substr(0, 40) : "null");
        FakeLink::instance().clearSent();
        EXPECT_EQ(SetSubDevIpPool(c.device_id, c.net_address, c.mask, c.list, 1), SDK_OK);
        const auto sent = FakeLink::instance().sent();
        ASSERT_EQ(sent.size(), 1u);
        if (c.body != nullptr) {
            EXPECT_EQ(sent[0].body, c.body);
        }
    }
}

TEST_F(SubDevIpPool, ListThatIsNotJsonOrTooDeepReturns15AndSendsNothing) {
    // Unclosed, missing, closing the document early, followed by text, too deep, not UTF-8.
    // nested(256) inside the enclosing object makes 257 levels, one more than the 256 accepted
    // above.
    const std::string bad[] = {"[1,2", "", "[1]}", "[1] x", nested(256), "\"\xff\""};
    for (const std::string& list : bad) {
        SCOPED_TRACE(list.substr(0, 40));
        EXPECT_EQ(SetSubDevIpPool("5", nullptr, nullptr, list.c_str(), 1), SDK_ERR_EXCEPTION);
    }
    EXPECT_EQ(SetSubDevIpPool("5", "\xff", nullptr, nullptr, 1), SDK_ERR_EXCEPTION);
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    EXPECT_TRUE(FakeLog::lines().empty());
}

TEST_F(SubDevIpPool, AdmissionCodesAreReturnedWithoutALine) {
    EXPECT_EQ(SetSubDevIpPool("6", nullptr, nullptr, "[1]", 1), SDK_ERR_UNKNOWN_DEVICE);
    EXPECT_EQ(SetSubDevIpPool(nullptr, nullptr, nullptr, "[1]", 1), SDK_ERR_UNKNOWN_DEVICE);
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    // Drops what was logged up to the exit, so the last check sees only the refused call.
    FakeLog::clear();
    EXPECT_EQ(SetSubDevIpPool("5", nullptr, nullptr, "[1]", 1), SDK_ERR_NOT_INITIALISED);
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    EXPECT_TRUE(FakeLog::lines().empty());
}

TEST_F(SubDevIpPool, ExchangeCodesAreReturnedWithoutALine) {
    FakeLink::instance().onSend(
        [](const SentFrame& frame) { FakeLink::instance().answer(frame, 0x4E4F, "{}"); });
    EXPECT_EQ(SetSubDevIpPool("5", nullptr, nullptr, nullptr, 1), SDK_ERR_DEVICE_STATUS);
    // Without a handler the frame goes unanswered, so a wait of 0 ends in a timeout.
    FakeLink::instance().onSend(nullptr);
    EXPECT_EQ(SetSubDevIpPool("5", nullptr, nullptr, nullptr, 0), SDK_ERR_TIMEOUT);
    FakeLink::instance().setSendResult(0);
    EXPECT_EQ(SetSubDevIpPool("5", nullptr, nullptr, nullptr, 0), SDK_ERR_SEND_FAILED);
    // Other lines may be logged here; only those that mention SetSubDevIpPool are ruled out.
    for (const std::string& message : FakeLog::messages()) {
        EXPECT_EQ(message.find("SetSubDevIpPool"), std::string::npos) << message;
    }
}
