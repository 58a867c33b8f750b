// The SDK shut down and started again: the devices notice, come back, log in,
// and commands to them succeed.
#include <nlohmann/json.hpp>

#include "e2e_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using lanesim::DeviceCounters;
using lanesim::DeviceState;

class Restart : public LaneTest {};

TEST_F(Restart, DevicesLogInAgainAfterSdkExitAndInit) {
    start(kSlotSdkRestart, 2);
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 1), SDK_ERR_NOT_INITIALISED);
    ASSERT_TRUE(sim().waitAll(
        [](const DeviceState&, const DeviceCounters& c) { return c.disconnects >= 1; }, 10s));
    ASSERT_EQ(initSdk(), SDK_OK);
    ASSERT_TRUE(sim().waitAll(
        [](const DeviceState&, const DeviceCounters& c) {
            return c.registered && c.registrations_acked == 2;
        },
        20s));
    const auto reports = Recorder::get().calls("discovery");
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(nlohmann::json::parse(reports.back().text)["registerState"], 1);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(RemoteOperateGateOpen(id(i).c_str(), 5), SDK_OK);
    EXPECT_TRUE(snap(1).state.barrier_open);
}

}  // namespace
}  // namespace e2e
