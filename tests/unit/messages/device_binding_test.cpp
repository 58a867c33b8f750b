// A device is the link its registration or login came in on: commands go on
// that link only, a newer link from the same address inherits nothing, and
// another address cannot take over an id while the holder's link is open.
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
                  uint32_t session = 41, uint16_t link = 0) {
    std::string body = "{\"deviceId\":" + std::to_string(id);
    if (!body_ip.empty()) body += ",\"deviceIp\":\"" + body_ip + "\"";
    body += "}";
    FakeLink::instance().deliver(8021, fake::makeHead(1797, 0, 0, session), body, source, link);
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

// A second link from the address of a registered device answers every command
// of the device in its name: the device's commands still go on the device's
// own link, and only that link's answer counts.
TEST_F(MessagesTest, ANewerLinkFromTheSameAddressInheritsNothing) {
    openDeviceLink(201, kLane1);
    registerFrom(kLane1, 1001, kLane1, 1, 201);
    msgtest::drain();
    openDeviceLink(202, kLane1);
    FakeLink::instance().onSend([](const SentFrame& frame) {
        if (frame.link_id != 201) return;
        ZIRU_HEAD_Para head = frame.head;
        head.status = kStatusOk;
        FakeLink::instance().deliver(frame.port, head, "{}", kLane1, 202);
    });
    FakeLink::instance().clearSent();
    DeviceRoute route;
    ASSERT_EQ(SDKManagerTestAccess::sdk().RunJudgement("1001", route), SDK_OK);
    EXPECT_EQ(route.link, 201);
    // The device itself stays silent: the command waits for it, not for the rogue.
    EXPECT_EQ(RemoteOperateGateOpen("1001", 1), SDK_ERR_TIMEOUT);
    const auto sent = FakeLink::instance().sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].link_id, 201);
    EXPECT_EQ(openBarrier("1001").link_id, 201);
}

// Two devices behind one address (a lane pair behind NAT): each on its own link.
TEST_F(MessagesTest, TwoDevicesBehindOneAddressEachGetTheirOwnCommands) {
    openDeviceLink(201, kLane1);
    openDeviceLink(202, kLane1);
    registerFrom(kLane1, 2001, "192.168.0.11", 1, 201);
    registerFrom(kLane1, 2002, "192.168.0.12", 2, 202);
    msgtest::drain();
    EXPECT_TRUE(msgtest::errors().empty());
    EXPECT_EQ(openBarrier("2001").link_id, 201);
    EXPECT_EQ(openBarrier("2002").link_id, 202);
}

// A device that restarts before its old link timed out registers from the
// same address on a new link: it takes itself over, and the old link closes.
TEST_F(MessagesTest, SameAddressOnANewLinkTakesTheDeviceOverAndClosesTheOldLink) {
    openDeviceLink(201, kLane1);
    registerFrom(kLane1, 1001, kLane1, 1, 201);
    msgtest::drain();
    openDeviceLink(202, kLane1);
    FakeLog::clear();
    msgtest::deliverRequest(1956, R"({"deviceId":1001})", 0, 2, kLane1);  // on its newest link
    FakeLink::instance().deliver(8021, fake::makeHead(1956, 0, 0, 3), R"({"deviceId":1001})",
                                 kLane1, 202);
    msgtest::drain();
    EXPECT_EQ(FakeLink::instance().closedBySdk(), std::vector<uint16_t>{201});
    EXPECT_TRUE(FakeLog::has(
        "设备重新登录：deviceId=1001来自同一地址10.0.1.1的新连接，关闭其旧连接", fake::kInfo));
    EXPECT_EQ(openBarrier("1001").link_id, 202);
    EXPECT_EQ(Callbacks::callsOf("discovery").size(), 3u) << "every login reported";
}

// When the device's link closes, its commands fail to send until it registers
// again, and never go out on another link.
TEST_F(MessagesTest, DeviceWhoseLinkClosedIsNotSentToUntilItRegistersAgain) {
    openDeviceLink(201, kLane1);
    registerFrom(kLane1, 1001, kLane1, 1, 201);
    msgtest::drain();
    openDeviceLink(202, kLane1);  // another link of the address, not the device's
    FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_CLOSED, 201, kLane1, 8021);
    FakeLink::instance().clearSent();
    EXPECT_EQ(RemoteOperateGateOpen("1001", 1), SDK_ERR_SEND_FAILED);
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    registerFrom(kLane1, 1001, kLane1, 2, 202);
    msgtest::drain();
    EXPECT_EQ(openBarrier("1001").link_id, 202);
}

// A registration whose link closed before the worker handled it binds no
// link: the link's id may belong to another device by then.
TEST_F(MessagesTest, RequestOfALinkThatClosedMeanwhileBindsNoLink) {
    openDeviceLink(201, kLane1);
    FakeLink::instance().afterDelivery(nullptr);
    SDKManagerTestAccess::inbound().setDispatching(false);
    registerFrom(kLane1, 1001, kLane1, 1, 201);
    FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_CLOSED, 201, kLane1, 8021);
    SDKManagerTestAccess::inbound().setDispatching(true);
    msgtest::drain();
    const auto entry = SDKManagerTestAccess::entry(1001);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->link_id, kNoLink);
}
