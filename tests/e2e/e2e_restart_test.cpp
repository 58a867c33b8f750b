// The SDK shut down and started again: the devices notice, come back, log in,
// and commands to them succeed.
#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "lanesim/lane_actions.h"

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

// A device that keeps what it could not send: requests made while the SDK is
// down arrive once each, in order, after it logs in again.
TEST_F(Restart, KeptRequestsArriveOnceAfterTheDeviceIsBack) {
    start(kSlotKeptRequests, 1, [](lanesim::SimConfig& c) { c.link.keep_requests = true; });
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    ASSERT_TRUE(sim().waitAll(
        [](const DeviceState&, const DeviceCounters& c) { return c.disconnects >= 1; }, 10s));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(lanesim::performAction(sim().device(0), "event", {{"eventType", "kept"}}));
    }
    ASSERT_TRUE(sim().waitAll(
        [](const DeviceState&, const DeviceCounters& c) { return c.requests_kept == 3; }, 10s));
    EXPECT_TRUE(Recorder::get().calls("event").empty());

    ASSERT_EQ(initSdk(), SDK_OK);
    ASSERT_TRUE(Recorder::get().waitFor("event", id(0), 3, 20s));
    ASSERT_TRUE(sim().waitAll(
        [](const DeviceState&, const DeviceCounters& c) {
            return c.requests_kept == 0 && c.acks_ok >= 5;  // registration, login, 3 events
        },
        10s));
    const auto events = Recorder::get().calls("event", id(0));
    ASSERT_EQ(events.size(), 3u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(nlohmann::json::parse(events[i].text)["eventId"],
                  "EV" + id(0) + "-" + std::to_string(i + 1));
    }
    EXPECT_EQ(snap(0).counters.requests_resent, 3);
    EXPECT_EQ(snap(0).counters.requests_unsent, 0);
}

}  // namespace
}  // namespace e2e
