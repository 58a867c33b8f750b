// LAN search and the MAC-addressed address changes over real UDP sockets.
#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "lanesim/protocol.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

class Lan : public LaneTest {};

// Found reports are matched by device id, since the three devices may answer in any order.
TEST_F(Lan, SearchReportsEveryDeviceOnceWithItsMac) {
    start(kSlotSearch, 3);
    ASSERT_EQ(SearchAllDevice(), SDK_OK);
    ASSERT_TRUE(Recorder::get().waitFor("found", "", 3, 10s));
    // Keyed by device id, so a repeated report would collapse into one entry and leave the size
    // below 3.
    std::map<int, std::string> macs;
    for (const auto& c : Recorder::get().calls("found")) {
        const json j = json::parse(c.text);
        macs[j["deviceId"].get<int>()] = j["machineInfo"]["mac"].get<std::string>();
        // Simulated ids start at 1001, so id 1002 minus 1001 gives index 1, the second device.
        EXPECT_EQ(j["deviceIp"], snap(j["deviceId"].get<int>() - 1001).state.identity.ip);
    }
    ASSERT_EQ(macs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(macs[1001 + static_cast<int>(i)], snap(i).state.identity.mac);
    // A second search reports them again.
    ASSERT_EQ(SearchAllDevice(), SDK_OK);
    // The recorder keeps the first search's calls, so the count to wait for is 3 + 3 = 6.
    ASSERT_TRUE(Recorder::get().waitFor("found", "", 6, 10s));
}

TEST_F(Lan, MasterIpReachesOnlyTheDeviceWithThatMac) {
    start(kSlotMasterIp, 2);
    const std::string mac = snap(1).state.identity.mac;
    ASSERT_EQ(ChangeMasterIp(mac.c_str(), "127.0.0.9", 5), SDK_OK);
    EXPECT_EQ(snap(1).state.master_ip, "127.0.0.9");
    EXPECT_EQ(snap(0).state.master_ip, "127.0.0.1");
    // Neither device answers for this MAC, so the call can only end by its time-out.
    EXPECT_EQ(ChangeMasterIp("00:00:00:00:00:00", "127.0.0.9", 1), SDK_ERR_TIMEOUT);
}

TEST_F(Lan, DeviceIpIsRetriedAsSecondTypeWhenTheFirstGoesUnanswered) {
    lanesim::Fault f;
    f.kind = lanesim::Fault::Kind::kNoAnswer;
    f.cmd = lanesim::cmd::kDeviceIp;
    // One use only: the first address command is swallowed and the second attempt gets through,
    // which is why the call still returns SDK_OK.
    f.times = 1;
    start(kSlotDeviceIp, 1, [f](lanesim::SimConfig& c) { c.faults.push_back({{}, f}); });
    const std::string mac = snap(0).state.identity.mac;
    const auto t0 = Clock::now();
    ASSERT_EQ(ChangeDeviceIp(mac.c_str(), "255.255.255.0", "10.0.0.1", "10.0.0.20", 1), SDK_OK);
    // The time-out passed above is 1 second; 900 ms leaves some slack for timer differences.
    EXPECT_GE(Clock::now() - t0, 900ms);  // the first attempt waited out its time-out
    EXPECT_EQ(snap(0).state.assigned_ip, "10.0.0.20");
    EXPECT_EQ(snap(0).counters.faults_applied, 1);
}

}  // namespace
}  // namespace e2e
