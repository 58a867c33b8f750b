// The worker thread: queued device requests reach the dispatcher in arrival
// order, one at a time, on one thread per process.
#include <set>

#include "fakes/sdk_fixture.h"

using fake::Callbacks;
using fake::FakeLink;

namespace {

void deliverStatus(int n) {
    FakeLink::instance().deliver(8021, fake::makeHead(1908, 0, 7, static_cast<uint32_t>(n)),
                                 std::to_string(n), "10.0.0.7");
}

}  // namespace

TEST(Worker, RequestOfAFailedStartIsNeverHandled) {
    FakeLink::instance().setResult("ziRU_StartTCPServer", 0, 8023);
    ASSERT_EQ(fake::initSdk(), SDK_ERR_LINK_REFUSED);
    deliverStatus(1);
    EXPECT_EQ(SDKManagerTestAccess::inbound().size(), 0u);

    FakeLink::instance().setResult("ziRU_StartTCPServer", 1, 8023);
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    deliverStatus(2);
    ASSERT_TRUE(Callbacks::waitFor("status", 1));
    const auto call = Callbacks::callsOf("status")[0];
    EXPECT_EQ(call.text, "2");
    EXPECT_NE(call.thread, std::this_thread::get_id());
}

TEST(Worker, TenThousandRequestsAreHandledInArrivalOrder) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    constexpr int kCount = 10000;
    for (int i = 0; i < kCount; ++i) deliverStatus(i);
    ASSERT_TRUE(Callbacks::waitFor("status", kCount, std::chrono::seconds(60)));
    const auto calls = Callbacks::callsOf("status");
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(calls[i].text, std::to_string(i));
}

TEST(Worker, OneWorkerPerProcessAcrossRestarts) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    deliverStatus(0);
    ASSERT_TRUE(Callbacks::waitFor("status", 1));
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    for (int i = 1; i <= 200; ++i) deliverStatus(i);
    ASSERT_TRUE(Callbacks::waitFor("status", 201));
    std::set<std::thread::id> threads;
    const auto calls = Callbacks::callsOf("status");
    for (int i = 0; i <= 200; ++i) {
        threads.insert(calls[i].thread);
        EXPECT_EQ(calls[i].text, std::to_string(i));
    }
    EXPECT_EQ(threads.size(), 1u);
}
