// A hundred devices register at once and each is commanded, from several
// application threads at the same time.
#include <atomic>
#include <thread>

#include "e2e_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class Scale : public LaneTest {};

TEST_F(Scale, HundredDevicesRegisterAndEachOpensItsBarrier) {
    constexpr std::size_t kDevices = 100;
    start(kSlotHundredDevices, kDevices);
    EXPECT_EQ(Recorder::get().calls("discovery").size(), kDevices);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < kDevices; i += 8)
                ok += RemoteOperateGateOpen(id(i).c_str(), 10) == SDK_OK;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), static_cast<int>(kDevices));
    for (std::size_t i = 0; i < kDevices; ++i) {
        const auto s = snap(i);
        EXPECT_TRUE(s.state.barrier_open) << id(i);
        EXPECT_EQ(s.counters.acks_malformed, 0) << id(i);
    }
}

}  // namespace
}  // namespace e2e
