// Link open and close notifications passed on to the application.
#include <thread>

#include "messages_fixture.h"

using fake::Callbacks;
using fake::FakeLink;
using fake::FakeLog;
using msgtest::MessagesTest;

// Checks how link open and close notices travel from the link to the application and to the device
// table. With a callback set, each notice is logged and handed over with its values unchanged, on
// a thread of the SDK rather than the link's. Without one, it is neither logged nor passed on. A
// close also detaches the link from the device that was bound to it, while the device stays
// registered.
TEST_F(MessagesTest, WithoutCallbackNothingIsLoggedOrCalled) {
    FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_OPENED, 11, "10.0.0.9",
                                          8021);
    FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_CLOSED, 11, "10.0.0.9",
                                          8021);
    EXPECT_TRUE(FakeLog::lines().empty());
    EXPECT_TRUE(Callbacks::calls().empty());
}

TEST_F(MessagesTest, EachNotificationIsPassedOnUnchangedOnTheNotificationThread) {
    SetConnectionNotifyCallback(Callbacks::connection);  // set after SDK_Init
    std::thread::id link_thread;
    std::thread link([&] {
        link_thread = std::this_thread::get_id();
        FakeLink::instance().notifyConnection(1, 1, 65535, "10.0.0.9", 8024);
        FakeLink::instance().notifyConnection(-7, 42, 3, nullptr, -1);  // odd codes pass through
    });
    link.join();
    // Read without waiting, so both callbacks must have run by the time the notifying thread ends.
    const auto calls = Callbacks::callsOf("connection");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].numbers, (std::vector<int>{1, 1, 65535, 8024}));
    EXPECT_EQ(calls[0].text, "10.0.0.9");
    // Not on the link thread: on the SDK's own, the same for both.
    EXPECT_NE(calls[0].thread, link_thread);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[1].thread, calls[0].thread);
    EXPECT_EQ(calls[1].numbers, (std::vector<int>{-7, 42, 3, -1}));
    // The wording is the same whatever the status, and a null address is logged as empty text.
    EXPECT_EQ(
        FakeLog::messages(fake::kDebug),
        (std::vector<std::string>{
            "device is connected, type 1, status 1, socketID 65535, destIP 10.0.0.9, port 8024",
            "device is connected, type -7, status 42, socketID 3, destIP , port -1"}));
    EXPECT_EQ(FakeLog::lines().size(), 2u);

    SetConnectionNotifyCallback(nullptr);
    FakeLink::instance().notifyConnection(1, 0, 5, "10.0.0.9", 8021);
    // Still two: once the callback is removed, the third notice leaves neither a call nor a line.
    EXPECT_EQ(Callbacks::callsOf("connection").size(), 2u);
    EXPECT_EQ(FakeLog::lines().size(), 2u);
}

TEST_F(MessagesTest, ClosedLinkLeavesTheDeviceRegisteredWithoutALink) {
    SetConnectionNotifyCallback(Callbacks::connection);
    msgtest::deliverRequest(1956, R"({"deviceId":5})");
    msgtest::drain();
    const uint16_t link = SDKManagerTestAccess::entry(5)->link_id;
    // Without this check, the final one would also pass for a device that never had a link.
    ASSERT_NE(link, kNoLink);
    FakeLink::instance().notifyConnection(1, ZIRU_CONN_CLOSED, link, msgtest::kDeviceIp, 8021);
    DeviceRoute route;
    EXPECT_EQ(SDKManagerTestAccess::sdk().RunJudgement("5", route), SDK_OK);
    EXPECT_EQ(route.ip, msgtest::kDeviceIp);
    EXPECT_EQ(route.link, kNoLink) << "its link id may be given to another link";
}
