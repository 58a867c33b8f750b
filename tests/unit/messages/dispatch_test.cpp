// Dispatch of queued device requests by command code.
#include <cstring>
#include <thread>

#include "messages_fixture.h"

using fake::Callbacks;
using fake::FakeLink;
using fake::FakeLog;
using msgtest::MessagesTest;

namespace {

// Callback and answer are separate expectations, because neither implies the other: 2175 reaches
// its callback but sends nothing back, while 1832 is answered without reaching any callback.
struct Route {
    uint16_t cmd;
    std::string body;
    std::string callback;  // kind of the callback it reaches, "" for none
    std::string ack;       // body sent back, "" for none; "time" for the time answer
};

const std::vector<Route>& routes() {
    static const std::vector<Route> table = {
        {1797, R"({"deviceId":7,"deviceIp":"10.0.0.9"})", "discovery", msgtest::kAck},
        {1832, "{}", "", "time"},
        {1908, R"({"s":1})", "status", msgtest::kAck},
        {1928, R"({"e":1})", "bus_event", msgtest::kAck},
        {1956, R"({"deviceId":7})", "discovery", msgtest::kAck},
        {2112, R"({"plate":"A1"})", "in_record", msgtest::kAck},
        {2113, R"({"plate":"A1"})", "out_record", msgtest::kAck},
        {2171, R"({"fee":5})", "charge", msgtest::kAck},
        {2175, R"({"plate":"A1"})", "auth", ""},
        {1999, R"({"x":1})", "", ""},  // not in the table
        {0, "", "", ""},
    };
    return table;
}

}  // namespace

TEST_F(MessagesTest, EachCommandReachesItsHandlerAndIsAcknowledged) {
    // Raised before each request, so every row sends a header of its own and an answer left over
    // from an earlier row could not pass the header comparison.
    uint32_t session = 100;
    for (const Route& route : routes()) {
        SCOPED_TRACE(route.cmd);
        // The fixture clears the fakes once per test, not once per row. The exact counts below
        // hold only if each row starts with empty records.
        Callbacks::clear();
        FakeLink::instance().clearSent();
        FakeLog::clear();
        const ZIRU_HEAD_Para head = fake::makeHead(route.cmd, 0, 7, ++session);
        FakeLink::instance().deliver(8021, head, route.body, msgtest::kDeviceIp);
        // Requests are handled on the worker thread, so nothing may be checked before this
        // returns. That matters most for rows that expect no callback or frame, which would
        // otherwise pass too early.
        msgtest::drain();

        const auto calls = Callbacks::calls();
        if (route.callback.empty()) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].kind, route.callback);
        }
        const auto frames = msgtest::sentToDevices();
        if (route.ack.empty()) {
            EXPECT_TRUE(frames.empty());
        } else {
            ASSERT_EQ(frames.size(), 1u);
            // The answer must repeat the request's header with nothing but the status changed.
            // Comparing the whole struct covers the command, device id and session id together.
            ZIRU_HEAD_Para expected = head;
            expected.status = kStatusOk;
            EXPECT_EQ(std::memcmp(&frames[0].head, &expected, sizeof expected), 0);
            EXPECT_EQ(frames[0].ip, msgtest::kDeviceIp);
            EXPECT_EQ(frames[0].port, 8021);
            if (route.ack == "time") {
                // The time in the body varies, so only its start is compared. rfind with position
                // 0 can match nowhere but at the front, and the 7 is the device id from the
                // request header.
                EXPECT_EQ(frames[0].body.rfind(
                              "{\"status\":0x4F4B,\"message\":\"OK\",\"deviceId\":7,", 0),
                          0u);
            } else {
                EXPECT_EQ(frames[0].body, route.ack);
            }
        }
        if (route.cmd == 1999 || route.cmd == 0) {
            // Dropped silently: nothing but the drain marker's own line.
            for (const std::string& message : FakeLog::messages()) {
                EXPECT_NE(message.find("Response Current Time"), std::string::npos) << message;
            }
        }
    }
}

TEST_F(MessagesTest, DeviceIdTextIsUnsignedDecimal) {
    // Both ids lie above the signed 32-bit range. Formatted as signed, 4294967295 would come out
    // as -1 and 2147483648 as -2147483648.
    msgtest::deliverRequest(1908, "s", 4294967295u);
    msgtest::deliverRequest(2175, "a", 2147483648u);
    msgtest::drain();
    ASSERT_EQ(Callbacks::callsOf("status").size(), 1u);
    EXPECT_EQ(Callbacks::callsOf("status")[0].device_id, "4294967295");
    EXPECT_EQ(Callbacks::callsOf("auth")[0].device_id, "2147483648");
}

TEST_F(MessagesTest, CallbacksRunOnTheWorkerInArrivalOrder) {
    // The test thread plays the link library's thread here.
    msgtest::deliverRequest(1908, "1");
    msgtest::deliverRequest(2112, "[2]");
    msgtest::deliverRequest(2175, "3");
    msgtest::deliverRequest(2171, "4");
    msgtest::drain();
    const auto calls = Callbacks::calls();
    ASSERT_EQ(calls.size(), 4u);
    const std::vector<std::string> texts = {"1", "[2]", "3", "4"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].text, texts[i]);
        // No callback may run on the delivering thread, and all must share one thread, which is
        // what keeps arrival order.
        EXPECT_NE(calls[i].thread, std::this_thread::get_id());
        EXPECT_EQ(calls[i].thread, calls[0].thread);
    }
}
