// Devices are bound to the address their registration or login came from:
// commands go to that address's device link, and another address cannot take
// over an id while the holder's link is open.
#include "messages_fixture.h"

using fake::Callbacks;
using fake::FakeLink;
using fake::FakeLog;
using fake::SentFrame;
using msgtest::MessagesTest;

namespace {

constexpr char kLane1[] = "10.0.1.1";
constexpr char kLane2[] = "10.0.1.2";

void registerFrom(const std::string& source, uint32_t id, const std::string& body_ip,
                  uint32_t session = 41) {
    std::string body = "{\"deviceId\":" + std::to_string(id);
    if (!body_ip.empty()) body += ",\"deviceIp\":\"" + body_ip + "\"";
    body += "}";
    msgtest::deliverRequest(1797, body, 0, session, source);
}

void openDeviceLink(uint16_t id, const char* ip) {
    FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_OPENED, id, ip, 8021);
}

// Opens the barrier of a device and returns where the command went.
SentFrame openBarrier(const char* id) {
    FakeLink::instance().clearSent();
    fake::answerAll(kStatusOk, [](const SentFrame&) { return "{}"; });
    EXPECT_EQ(RemoteOperateGateOpen(id, 2), SDK_OK);
    FakeLink::instance().onSend(nullptr);
    const auto sent = FakeLink::instance().sent();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? SentFrame{} : sent[0];
}

}  // namespace

TEST_F(MessagesTest, CommandsGoToTheAddressTheRegistrationCameFrom) {
    openDeviceLink(201, kLane1);
    openDeviceLink(202, kLane2);
    // Device 1001 names lane 2's address, and device 1003 names none at all.
    registerFrom(kLane1, 1001, kLane2);
    registerFrom(kLane2, 1002, kLane2);
    msgtest::drain();
    const auto reports = Callbacks::callsOf("discovery");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].text.find("\"deviceIp\":\"10.0.1.2\""), std::string::npos)
        << "reported as the device gave it";
    EXPECT_TRUE(
        FakeLog::has("设备注册地址与来源地址不同：deviceId=1001, deviceIp=10.0.1.2, "
                     "来源地址=10.0.1.1，命令发往来源地址",
                     fake::kInfo));

    const SentFrame to_1001 = openBarrier("1001");
    EXPECT_EQ(to_1001.kind, SentFrame::Kind::kByLinkId);
    EXPECT_EQ(to_1001.link_id, 201);
    EXPECT_EQ(openBarrier("1002").link_id, 202);
}

TEST_F(MessagesTest, RegistrationWithoutAddressIsCommandable) {
    openDeviceLink(203, kLane1);
    registerFrom(kLane1, 1003, "");
    msgtest::drain();
    ASSERT_EQ(Callbacks::callsOf("discovery").size(), 1u);
    const SentFrame frame = openBarrier("1003");
    EXPECT_EQ(frame.link_id, 203);
    EXPECT_EQ(frame.ip, kLane1);
}

TEST_F(MessagesTest, AnIdHeldByAnOpenLinkCannotBeTakenFromAnotherAddress) {
    openDeviceLink(201, kLane1);
    registerFrom(kLane1, 1001, kLane1);
    msgtest::drain();
    FakeLink::instance().clearSent();
    Callbacks::clear();
    FakeLog::clear();

    // Registration and login from lane 2 for the same id: refused.
    registerFrom(kLane2, 1001, kLane2, 77);
    msgtest::deliverRequest(1956, R"({"deviceId":1001})", 0, 78, kLane2);
    msgtest::drain();
    EXPECT_TRUE(Callbacks::callsOf("discovery").empty());
    EXPECT_TRUE(msgtest::sentToDevices().empty()) << "no acknowledgement";
    EXPECT_EQ(msgtest::errors(),
              (std::vector<std::string>{
                  "拒绝设备注册：deviceId=1001仍由10.0.1.1的在线连接持有，本次请求来自10.0.1.2",
                  "拒绝设备登录：deviceId=1001仍由10.0.1.1的在线连接持有，本次请求来自10.0.1.2"}));
    EXPECT_EQ(SDKManagerTestAccess::entry(1001)->address, kLane1);
    EXPECT_EQ(openBarrier("1001").link_id, 201);

    // Once the holder's link has closed, the device may come from its new address.
    FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_CLOSED, 201, kLane1, 8021);
    openDeviceLink(202, kLane2);
    registerFrom(kLane2, 1001, kLane2, 79);
    msgtest::drain();
    EXPECT_EQ(Callbacks::callsOf("discovery").size(), 1u);
    EXPECT_EQ(SDKManagerTestAccess::entry(1001)->address, kLane2);
    EXPECT_EQ(openBarrier("1001").link_id, 202);
}

TEST_F(MessagesTest, ReRegistrationFromTheSameAddressIsNeverRefused) {
    openDeviceLink(201, kLane1);
    registerFrom(kLane1, 1001, kLane1, 1);
    registerFrom(kLane1, 1001, kLane1, 2);
    msgtest::drain();
    EXPECT_EQ(Callbacks::callsOf("discovery").size(), 2u);
    EXPECT_TRUE(msgtest::errors().empty());
}
