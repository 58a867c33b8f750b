// SDK_Exit ends what the SDK started, and commands end as soon as they
// cannot be answered any more.
#include <atomic>
#include <thread>

#include "fakes/sdk_fixture.h"

using fake::Callbacks;
using fake::FakeLink;
using fake::FakeLog;
using namespace std::chrono_literals;

namespace {

constexpr char kDeviceIp[] = "10.0.3.1";

std::atomic<int> g_slow_calls{0};

// At 20 ms a call, a backlog of 20 requests takes about 400 ms, which leaves SDK_Exit time to
// arrive in the middle of it.
void slowStatus(const char*, const char*, unsigned int) {
    ++g_slow_calls;
    std::this_thread::sleep_for(20ms);
}

// Holds -1 until SDK_Exit has returned inside a callback; atomic because the test thread polls it
// meanwhile.
std::atomic<int> g_exit_result{-1};
void exitingStatus(const char*, const char*, unsigned int) {
    g_exit_result = SDK_Exit();
}

int initWithStatus(SDK_DeviceTextCallback status) {
    return SDK_Init(Callbacks::discovery, Callbacks::auth, status, Callbacks::inRecord,
                    Callbacks::outRecord, Callbacks::charge, Callbacks::busEvent, false);
}

void deliverStatus(uint32_t session) {
    FakeLink::instance().deliver(8021, fake::makeHead(1908, 0, 31, session), "{}", kDeviceIp);
}

// Runs a command on another thread and returns its result and how long it took.
struct Timed {
    int result = -1;
    std::chrono::steady_clock::duration took{};
};

// Issues the command on a second thread and runs while_waiting on the test's own thread once the
// frame has been sent, so the event under test meets a command already under way. The join must
// come before the return, since the thread writes its result into the local timed.
template <typename Fn>
Timed timedCommand(Fn&& while_waiting) {
    Timed timed;
    std::thread caller([&] {
        const auto start = std::chrono::steady_clock::now();
        timed.result = RemoteOperateGateOpen("31", 10);
        timed.took = std::chrono::steady_clock::now() - start;
    });
    EXPECT_EQ(FakeLink::instance().waitForSent(1).size(), 1u);
    while_waiting(FakeLink::instance().sent()[0]);
    caller.join();
    return timed;
}

}  // namespace

TEST(Shutdown, NoCallbackRunsAfterExitReturns) {
    ASSERT_EQ(initWithStatus(slowStatus), SDK_OK);
    for (uint32_t i = 0; i < 20; ++i) deliverStatus(i);
    // Exit is called only after a callback has begun, so it has to deal with one that may still be
    // running.
    ASSERT_TRUE(fake::waitUntil([] { return g_slow_calls.load() >= 1; }));
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    const int at_return = g_slow_calls.load();
    std::this_thread::sleep_for(100ms);  // long enough for several more callbacks
    EXPECT_EQ(g_slow_calls.load(), at_return);
    // Fewer than 20 calls means a backlog was left to discard. The log line must give the exact
    // remainder: after 3 calls, for instance, it reports 17.
    EXPECT_LT(at_return, 20);
    EXPECT_TRUE(FakeLog::has(
        "SDK退出，丢弃尚未处理的设备请求" + std::to_string(20 - at_return) + "条", fake::kInfo));
    EXPECT_EQ(SDKManagerTestAccess::inbound().size(), 0u);

    // Nothing is taken in until the next start, which starts cleanly.
    deliverStatus(100);
    EXPECT_EQ(SDKManagerTestAccess::inbound().size(), 0u);
    ASSERT_EQ(initWithStatus(slowStatus), SDK_OK);
    deliverStatus(101);
    // One further call is expected, for session 101; neither the discarded backlog nor session 100
    // may add to it.
    EXPECT_TRUE(fake::waitUntil([at_return] { return g_slow_calls.load() == at_return + 1; }));
}

// SDK_Exit runs here inside the callback it would normally wait for, so an unconditional wait
// would never end.
TEST(Shutdown, ExitFromABusinessCallbackReturns) {
    ASSERT_EQ(initWithStatus(exitingStatus), SDK_OK);
    deliverStatus(1);
    ASSERT_TRUE(fake::waitUntil([] { return g_exit_result.load() != -1; }));
    EXPECT_EQ(g_exit_result.load(), SDK_OK);
    EXPECT_FALSE(SDKManagerTestAccess::initialised());
}

TEST(Shutdown, ExitFromAConnectionCallbackReturns) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    FakeLink::instance().afterDelivery(nullptr);
    // The lambda captures nothing, so it can serve as a plain function pointer; the result goes
    // through the global for that reason.
    SetConnectionNotifyCallback([](int, int status, unsigned short, const char*, int) {
        if (status == ZIRU_CONN_OPENED) g_exit_result = SDK_Exit();
    });
    FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_OPENED, 9, kDeviceIp, 8021);
    ASSERT_TRUE(fake::waitUntil([] { return g_exit_result.load() != -1; }));
    EXPECT_EQ(g_exit_result.load(), SDK_OK);
}

TEST(Shutdown, WaitingCommandEndsWithSixteenAtExit) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    fake::putDevice(31, kDeviceIp);
    const Timed timed = timedCommand([](const fake::SentFrame&) { EXPECT_EQ(SDK_Exit(), SDK_OK); });
    EXPECT_EQ(timed.result, SDK_ERR_NOT_INITIALISED);
    EXPECT_LT(timed.took, 5s);
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}

TEST(Shutdown, CommandEndsWithTwelveWhenItsLinkCloses) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    fake::putDevice(31, kDeviceIp);
    const Timed timed = timedCommand([](const fake::SentFrame& frame) {
        // Another link closing changes nothing; the command's own does.
        FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_CLOSED, 7777,
                                              "10.0.3.99", 8021);
        // Checked between the two closings: the command must still be pending after link 7777
        // closes, which shows that the next notification is what ends it.
        EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 1u);
        FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_CLOSED, frame.link_id,
                                              kDeviceIp, 8021);
    });
    // A closed link yields the same code as a real time-out, so only the elapsed time below tells
    // the two apart.
    EXPECT_EQ(timed.result, SDK_ERR_TIMEOUT);
    EXPECT_LT(timed.took, 5s);
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}

TEST(Shutdown, FailedStartStopsTheLinkLibrary) {
    FakeLink::instance().setResult("ziRU_StartTCPServer", 0, 5678);
    EXPECT_EQ(fake::initSdk(), SDK_ERR_LINK_REFUSED);
    EXPECT_EQ(FakeLink::instance().calls().back().name, "ziRU_Exit");
    // A failed start leaves nothing to exit from, so SDK_Exit reports that the SDK is not
    // initialised.
    EXPECT_EQ(SDK_Exit(), SDK_ERR_NOT_INITIALISED);
    FakeLink::instance().setResult("ziRU_StartTCPServer", 1, 5678);
    EXPECT_EQ(fake::initSdk(), SDK_OK);
}
