// No application callback runs on a thread of the link library, so a command
// called from any callback gets its answer, which that thread delivers.
#include <atomic>
#include <thread>

#include "fakes/sdk_fixture.h"

using fake::Callbacks;
using fake::FakeLink;
using fake::SentFrame;

namespace {

constexpr char kDeviceIp[] = "10.0.2.1";

std::atomic<int> g_result{-1};
std::atomic<int> g_calls{0};

void commandOnce() {
    if (g_calls++ == 0) g_result = RemoteOperateGateOpen("21", 2);
}

void commandingConnection(int, int, unsigned short, const char*, int) {
    commandOnce();
}
void commandingFound(unsigned char*) {
    commandOnce();
}

// The "link thread": it hands over one event, then the device's answer to
// whatever was sent meanwhile. Were the callback run inside the event, the
// answer would never be delivered and the command would time out.
void eventThenAnswer(const std::function<void()>& event) {
    std::thread link([&] {
        event();
        ASSERT_EQ(FakeLink::instance().waitForSent(1, std::chrono::seconds(3)).size(), 1u);
        FakeLink::instance().answer(FakeLink::instance().sent()[0], kStatusOk, "{}");
    });
    link.join();
    ASSERT_TRUE(fake::waitUntil([] { return g_result.load() != -1; }));
    EXPECT_EQ(g_result.load(), SDK_OK);
}

class CallbackThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(fake::initSdk(true), SDK_OK);
        // Deliveries return at once, as the real library's do.
        FakeLink::instance().afterDelivery(nullptr);
        fake::putDevice(21, kDeviceIp);
    }
};

}  // namespace

TEST_F(CallbackThreads, CommandFromTheConnectionCallbackIsAnswered) {
    SetConnectionNotifyCallback(commandingConnection);
    eventThenAnswer([] {
        FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_OPENED, 300, "10.0.2.9",
                                              8021);
    });
}

TEST_F(CallbackThreads, CommandFromTheDeviceFoundCallbackIsAnswered) {
    SetDevFoundCallback(commandingFound);
    ZIRU_HEAD_Para reply = fake::makeHead(1793, kStatusOk, 99, 1);
    reply.msg_type = 0x42;
    eventThenAnswer([&] {
        FakeLink::instance().deliverUdpServer(reply, R"({"data":{"deviceId":7}})", "10.0.2.7");
    });
}

TEST_F(CallbackThreads, CommandFromABusinessCallbackIsAnswered) {
    // The worker runs the business callbacks; the answer still comes in.
    static std::atomic<int> result{-1};
    fake::answerAll(kStatusOk, [](const SentFrame&) { return "{}"; });
    auto status = [](const char*, const char*, unsigned int) {
        result = RemoteOperateGateOpen("21", 2);
    };
    SDKManagerTestAccess::sdk().Exit();
    ASSERT_EQ(SDK_Init(Callbacks::discovery, Callbacks::auth, status, Callbacks::inRecord,
                       Callbacks::outRecord, Callbacks::charge, Callbacks::busEvent, false),
              SDK_OK);
    // The stop closed every link: the device is on a new one.
    FakeLink::instance().closeLink(FakeLink::instance().linkOf(kDeviceIp, 8021));
    fake::putDevice(21, kDeviceIp);
    FakeLink::instance().deliver(8021, fake::makeHead(1908, 0, 21, 5), "{}", kDeviceIp);
    ASSERT_TRUE(fake::waitUntil([] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), SDK_OK);
}

// Connection and device-found callbacks keep their arrival order on one thread.
TEST_F(CallbackThreads, NotificationsKeepTheirOrder) {
    SetConnectionNotifyCallback(Callbacks::connection);
    SetDevFoundCallback(Callbacks::devFound);
    ZIRU_HEAD_Para reply = fake::makeHead(1793, kStatusOk, 99, 1);
    reply.msg_type = 0x42;
    for (int i = 0; i < 50; ++i) {
        FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_OPENED,
                                              static_cast<uint16_t>(400 + i), "10.0.2.9", 8021);
        FakeLink::instance().deliverUdpServer(
            reply, "{\"data\":{\"deviceId\":" + std::to_string(i) + "}}", "10.0.2.7");
    }
    SDKManagerTestAccess::drainNotifications();
    const auto calls = Callbacks::calls();
    ASSERT_EQ(calls.size(), 100u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(calls[2 * i].kind, "connection");
        EXPECT_EQ(calls[2 * i].numbers[2], 400 + i);
        EXPECT_EQ(calls[2 * i + 1].kind, "dev_found");
        EXPECT_NE(calls[2 * i + 1].text.find("\"deviceId\":" + std::to_string(i)),
                  std::string::npos);
        EXPECT_EQ(calls[2 * i + 1].thread, calls[0].thread);
    }
}
