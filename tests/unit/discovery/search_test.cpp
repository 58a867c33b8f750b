// The LAN search: the request, and the replies that reach the application.
#include <cstring>
#include <string>
#include <thread>

#include "discovery_fixture.h"

using disctest::deliverReply;
using disctest::DiscoveryTest;
using disctest::foundTexts;
using fake::FakeLink;
using fake::FakeLog;
using fake::SentFrame;

namespace {

// Sends a LAN search through the fake link, then plays replies into the UDP receive path and
// checks what becomes of them. SearchAllDevice sends one request and waits for nothing; each reply
// is handled on its own when it arrives. A readable reply from a device id new to this search is
// recorded, logged at Info level and passed to the device-found callback, while a repeated id is
// ignored. The record lasts until the next search, but the log and the callback list grow until a
// test clears them.
constexpr char kParseError[] = "发生异常 数据解析出错";

// Builds the Info line for a new device. Texts missing from the reply appear as empty brackets and
// a missing registerId as 0.
std::string foundLine(int id, const char* device_ip, const char* master_ip, const char* mac,
                      int register_id) {
    return "UdpRecvCallback  ip found device : \ndeviceId[" + std::to_string(id) + "],deviceIp[" +
           device_ip + "],masterIp[" + master_ip + "],mac[" + mac + "],registerId[" +
           std::to_string(register_id) + "]";
}

// Arrays inside one another, to test the depth limit: nested(2) is "[[]]".
std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

}  // namespace

TEST_F(DiscoveryTest, SearchSendsItsRequestOnTheUdpClientAndReturnsAtOnce) {
    const uint32_t session = SDKManagerTestAccess::nextSessionId();
    EXPECT_EQ(SearchAllDevice(), SDK_OK);
    const auto sent = FakeLink::instance().sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, SentFrame::Kind::kBySocketId);
    EXPECT_EQ(sent[0].socket_id, FakeLink::kUdpClientSocketId);
    const ZIRU_HEAD_Para& head = sent[0].head;
    EXPECT_EQ(head.flag, 0);
    EXPECT_EQ(head.msg_class, 0x80);
    EXPECT_EQ(head.msg_type, 0x42);
    EXPECT_EQ(head.cmd, 1793);
    EXPECT_EQ(head.status, 0);
    EXPECT_EQ(head.dev_type, 16);
    EXPECT_EQ(head.device_id, 0u);
    EXPECT_EQ(head.session_id, session);
    EXPECT_EQ(sent[0].body, "");
    // Nobody waits for an answer to a search, so nothing may stay registered for its session id.
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
    // Without a level filter this covers the whole log: a successful search writes this one line
    // and no other.
    EXPECT_EQ(
        FakeLog::messages(),
        std::vector<std::string>{"searchAllDevice -> SDKSendCommonBySocketId -> return_value:0"});
}

TEST_F(DiscoveryTest, RefusedSearchReturns11WithBothLines) {
    FakeLink::instance().setSendResult(0);
    EXPECT_EQ(SearchAllDevice(), SDK_ERR_SEND_FAILED);
    // The lines carry different numbers: the Error line has the link's own result, 0, and the
    // Debug line the code returned to the caller, 11.
    EXPECT_TRUE(FakeLog::has(
        "SDKSendCommonBySocketId()->ziRU_SendBySocketId发送失败ret=0，cmd=1793", fake::kError));
    EXPECT_TRUE(FakeLog::has("searchAllDevice -> SDKSendCommonBySocketId -> return_value:11",
                             fake::kDebug));
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}

// Before SDK_Init there is no endpoint: 16, as every other function says, and
// nothing is handed to the link library.
TEST(SearchBeforeInit, IsRefusedWithSixteen) {
    EXPECT_EQ(SearchAllDevice(), SDK_ERR_NOT_INITIALISED);
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    EXPECT_TRUE(FakeLog::lines().empty());
}

// Each example reply: the record it leaves, the callback text and the log line.
TEST_F(DiscoveryTest, ExampleRepliesAreRecordedAndReportedByteForByte) {
    struct Case {
        const char* body;
        // Filled in the order type, deviceId, mac.
        DevsType record;
        const char* text;
        std::string line;
    };
    // The callback text is the "data" member written out again with sorted keys, so "other" beside
    // it is lost, and a missing machineInfo is added as null. Fractions are cut toward zero for
    // the record and the log line, 10.9 to 10 and -2.5 to -2, but stay whole in the text.
    const Case cases[] = {
        {R"({"data":{"machineInfo":{"type":12,"mac":"00:11:22:33:44:55"},"deviceId":7,)"
         R"("deviceIp":"192.168.1.50","masterIp":"192.168.1.2","registerId":3,"名称":"入口"},)"
         R"("other":1})",
         {12, 7, "00:11:22:33:44:55"},
         R"({"deviceId":7,"deviceIp":"192.168.1.50","machineInfo":{"mac":"00:11:22:33:44:55",)"
         R"("type":12},"masterIp":"192.168.1.2","registerId":3,"名称":"入口"})",
         foundLine(7, "192.168.1.50", "192.168.1.2", "00:11:22:33:44:55", 3)},
        {R"({"data":{"machineInfo":{"type":12,"mac":"00:11:22:33:44:55"},"deviceId":7}})",
         {12, 7, "00:11:22:33:44:55"},
         R"({"deviceId":7,"machineInfo":{"mac":"00:11:22:33:44:55","type":12}})",
         foundLine(7, "", "", "00:11:22:33:44:55", 0)},
        {R"({"data":{"deviceId":8}})",
         {0, 8, ""},
         R"({"deviceId":8,"machineInfo":null})",
         foundLine(8, "", "", "", 0)},
        {R"({"data":{"deviceId":9,"machineInfo":"x"}})",
         {0, 9, ""},
         R"({"deviceId":9,"machineInfo":"x"})",
         foundLine(9, "", "", "", 0)},
        {R"({"data":{"deviceId":10.9,"registerId":-2.5}})",
         {0, 10, ""},
         R"({"deviceId":10.9,"machineInfo":null,"registerId":-2.5})",
         foundLine(10, "", "", "", -2)},
        {R"({"data":null})", {0, 0, ""}, R"({"machineInfo":null})", foundLine(0, "", "", "", 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The first two cases are both device 7, so without a new search the second would be
        // ignored as a repeat.
        EXPECT_EQ(SearchAllDevice(), SDK_OK);
        FakeLog::clear();
        fake::Callbacks::clear();
        deliverReply(c.body);
        const auto list = disctest::foundList();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].type, c.record.type);
        EXPECT_EQ(list[0].deviceId, c.record.deviceId);
        EXPECT_EQ(list[0].mac, c.record.mac);
        EXPECT_EQ(foundTexts(), std::vector<std::string>{c.text});
        EXPECT_EQ(FakeLog::messages(fake::kInfo), std::vector<std::string>{c.line});
    }
}

// Not on the link thread that carried the reply: on the SDK's notification
// thread, which also carries the connection callbacks.
TEST_F(DiscoveryTest, CallbackRunsOnTheNotificationThread) {
    SetConnectionNotifyCallback(fake::Callbacks::connection);
    // The connection event comes first to show which thread is the notification thread; the
    // callback's thread is compared with it below.
    FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_OPENED, 40, "10.0.0.4",
                                          8021);
    deliverReply(R"({"data":{"deviceId":7}})");
    const auto calls = fake::Callbacks::calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, "connection");
    EXPECT_EQ(calls[1].kind, "dev_found");
    // The reply is delivered on the test's own thread, so the callback must have been passed to
    // another one.
    EXPECT_NE(calls[1].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[1].thread, calls[0].thread);
}

TEST_F(DiscoveryTest, ReplyWithoutDataIsDeviceZeroAndTheTextNull) {
    // With no "data" at all the text is the bare word null. This differs from "data":null, which
    // gives an object holding only machineInfo.
    deliverReply(R"({"result":1})");
    // Falling back to id 0 makes this a repeat of the first reply, so its deviceIp reaches neither
    // the callback nor the log.
    deliverReply(R"({"data":{"deviceIp":"1.2.3.4"}})");  // no deviceId: device 0 again
    const auto list = disctest::foundList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].deviceId, 0);
    EXPECT_EQ(foundTexts(), std::vector<std::string>{"null"});
    EXPECT_EQ(FakeLog::messages(fake::kInfo),
              std::vector<std::string>{foundLine(0, "", "", "", 0)});
}

TEST_F(DiscoveryTest, DeviceIsReportedOncePerSearch) {
    const std::string reply = R"({"data":{"deviceId":7}})";
    deliverReply(reply);
    // A different source address does not make it a new device; the id decides.
    deliverReply(reply, "192.168.1.51");
    EXPECT_EQ(disctest::foundList().size(), 1u);
    EXPECT_EQ(foundTexts().size(), 1u);
    EXPECT_EQ(FakeLog::messages(fake::kInfo).size(), 1u);

    EXPECT_EQ(SearchAllDevice(), SDK_OK);
    EXPECT_TRUE(disctest::foundList().empty());
    deliverReply(reply);
    EXPECT_EQ(disctest::foundList().size(), 1u);
    // The search emptied the device list but not the callback list, so the total is one from each
    // search.
    EXPECT_EQ(foundTexts().size(), 2u);
    EXPECT_EQ(FakeLog::messages(fake::kInfo).size(), 2u);
}

TEST_F(DiscoveryTest, RepliesWithoutCallbackAreRecordedAndNotReportedLater) {
    SetDevFoundCallback(nullptr);
    deliverReply(R"({"data":{"deviceId":7}})");
    EXPECT_EQ(disctest::foundList().size(), 1u);
    EXPECT_EQ(FakeLog::messages(fake::kInfo).size(), 1u);
    SetDevFoundCallback(fake::Callbacks::devFound);
    // Device 7 was recorded while no callback was set, so this reply is a repeat and the new
    // callback is not told of it.
    deliverReply(R"({"data":{"deviceId":7}})");
    EXPECT_TRUE(foundTexts().empty());
}

// Unreadable replies take the parse-error path: one Error line, nothing recorded.
TEST_F(DiscoveryTest, UnreadableRepliesAreLoggedAndDropped) {
    // Device 1 is recorded first so that the end of the test can show that bad replies neither add
    // to the list nor empty it.
    deliverReply(R"({"data":{"deviceId":1}})");
    FakeLog::clear();
    fake::Callbacks::clear();
    // Several entries have a valid deviceId of 7 and fail on a later field, so the whole reply
    // must be read before anything is recorded. The registerId is cut to -2147483649, one below
    // the smallest int32, and nested(300) inside two objects makes 302 levels where 256 are
    // allowed.
    const std::string bad[] = {
        "not json",
        "",
        R"({"data":{"deviceId":"7"}})",
        R"({"data":{"deviceId":7,"deviceIp":5}})",
        R"({"data":{"deviceId":7,"machineInfo":{"mac":1}}})",
        R"({"data":{"deviceId":7,"machineInfo":{"type":[]}}})",
        R"({"data":{"deviceId":3e9}})",  // fraction path, out of int32 after cutting
        R"({"data":{"deviceId":7,"registerId":-2147483649.5}})",
        R"({"data":[1]})",
        R"({"data":7})",
        R"({"data":{"deviceId":7}} {})",  // two documents
        R"({"data":{"deviceId":7,"x":)" + nested(300) + "}}",
    };
    for (const std::string& body : bad) {
        SCOPED_TRACE(body.substr(0, 60));
        FakeLog::clear();
        deliverReply(body);
        EXPECT_EQ(FakeLog::messages(), std::vector<std::string>{kParseError});
    }
    const auto list = disctest::foundList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].deviceId, 1);
    EXPECT_TRUE(foundTexts().empty());
}

TEST_F(DiscoveryTest, NestingUpToTheLimitIsRead) {
    // The document's own object and "data" take two levels of the 256.
    deliverReply(R"({"data":{"deviceId":7,"x":)" + nested(254) + "}}");
    EXPECT_EQ(disctest::foundList().size(), 1u);
    EXPECT_FALSE(FakeLog::has(kParseError));
}

TEST_F(DiscoveryTest, NullBodyIsLoggedAndDropped) {
    char ip[] = "192.168.1.50";
    char port[] = "19027";
    // Called directly because deliverReply takes a std::string and cannot pass a null body. The
    // length of 10 shows that the pointer itself is checked and not just the length.
    SDKManagerTestAccess::sdk().UdpRecvCallback(8, 0, disctest::replyHead(), 10, nullptr, ip, port);
    EXPECT_EQ(FakeLog::messages(), std::vector<std::string>{kParseError});
    EXPECT_TRUE(disctest::foundList().empty());
}

TEST_F(DiscoveryTest, BodyIsReadOnlyUpToItsReportedLength) {
    std::string body = R"({"data":{"deviceId":7}})";
    // Taken before the text is extended, so it covers only the 23 bytes of the complete document.
    // Reading further would meet the extra text and end in a parse error.
    const auto len = static_cast<uint32_t>(body.size());
    body += R"(,"extra")";  // past the length, and not NUL-terminated there
    char ip[] = "192.168.1.50";
    char port[] = "19027";
    SDKManagerTestAccess::sdk().UdpRecvCallback(8, 0, disctest::replyHead(), len,
                                                reinterpret_cast<uint8_t*>(body.data()), ip, port);
    EXPECT_EQ(foundTexts(), std::vector<std::string>{R"({"deviceId":7,"machineInfo":null})"});
}

TEST_F(DiscoveryTest, ASearchRecordsAtMostItsLimitOfDevicesAndCountsTheRest) {
    EXPECT_EQ(SDKManagerTestAccess::foundDevices().limit(), 65536u);
    // A small limit lets a few replies reach it.
    SDKManagerTestAccess::foundDevices().setLimit(3);
    EXPECT_EQ(SearchAllDevice(), SDK_OK);
    FakeLog::clear();
    // 1, 2 and 3 fill the list, with the second 1 ignored as a repeat. 4, 5 and the last 4 are
    // dropped, while the late 2 is already known and does not count as a drop.
    for (const int id : {1, 2, 1, 3, 4, 5, 2, 4}) {
        deliverReply(R"({"data":{"deviceId":)" + std::to_string(id) + "}}");
    }
    const auto list = disctest::foundList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].deviceId, 3);
    EXPECT_EQ(foundTexts().size(), 3u);
    // Devices 4 and 5, and 4 again: every reply past the limit counts.
    EXPECT_EQ(SDKManagerTestAccess::foundDevices().dropped(), 3u);
    // Three replies were dropped but only the first is logged, so a large network cannot flood the
    // log.
    EXPECT_EQ(FakeLog::messages(fake::kError),
              std::vector<std::string>{"UdpRecvCallback search reply dropped: this search has "
                                       "found 3 devices, its limit"});
    EXPECT_EQ(FakeLog::messages(fake::kInfo).size(), 3u);

    // The next search starts empty, says what the last one dropped, and
    // logs its own first drop again.
    FakeLog::clear();
    fake::Callbacks::clear();
    EXPECT_EQ(SearchAllDevice(), SDK_OK);
    EXPECT_TRUE(
        FakeLog::has("searchAllDevice -> the previous search dropped 3 replies", fake::kInfo));
    // The limit of 3 outlasts the search: 5, 6 and 7 are recorded and 8 is the single drop.
    for (const int id : {5, 6, 7, 8}) {
        deliverReply(R"({"data":{"deviceId":)" + std::to_string(id) + "}}");
    }
    EXPECT_EQ(foundTexts().size(), 3u);
    EXPECT_EQ(FakeLog::messages(fake::kError).size(), 1u);
    EXPECT_EQ(SDKManagerTestAccess::foundDevices().dropped(), 1u);
    // A search without drops adds no line of its own.
    FakeLog::clear();
    // Clears the drop count left by device 8 without logging it; otherwise the next search would
    // report that drop and the check below would fail.
    SDKManagerTestAccess::foundDevices().restart();
    EXPECT_EQ(SearchAllDevice(), SDK_OK);
    EXPECT_EQ(FakeLog::messages(fake::kInfo).size(), 0u);
}
