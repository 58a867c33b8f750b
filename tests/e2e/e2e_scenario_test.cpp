// Scenario files driving lanes against the real SDK, the application's side
// played by the test.
#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "lanesim/scenario.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class Scenarios : public LaneTest {
  protected:
    void run(const lanesim::Scenario& sc) {
        std::string error;
        ASSERT_TRUE(sim().runScenario(sc, error)) << error;
    }
    bool waitScenarios(std::chrono::milliseconds timeout) {
        return sim().log().waitUntil([&] { return sim().scenariosDone(); }, timeout);
    }
};

TEST_F(Scenarios, VehicleEntryRunsThroughWhenTheApplicationAnswers) {
    start(kSlotScenarioEntry, 1);
    lanesim::Scenario sc;
    std::string error;
    ASSERT_TRUE(lanesim::loadScenario(std::string(SCENARIO_DIR) + "/vehicle_entry.scn", sc, error))
        << error;
    run(sc);
    // The application's part: answer the authorisation and open the barrier.
    ASSERT_TRUE(Recorder::get().waitFor("auth", id(0), 1, 15s));
    EXPECT_EQ(nlohmann::json::parse(Recorder::get().calls("auth", id(0)).front().text)["plate"],
              "粤B12345");
    ASSERT_EQ(SendAuthResult(id(0).c_str(), R"({"result":1})", 5), SDK_OK);
    ASSERT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
    ASSERT_TRUE(Recorder::get().waitFor("in", id(0), 1, 15s));
    ASSERT_TRUE(waitScenarios(15s));
    EXPECT_EQ(sim().scenarioFailures(), 0);
    const auto record = nlohmann::json::parse(Recorder::get().calls("in", id(0)).front().text);
    EXPECT_EQ(record[0]["plate"], "粤B12345");
}

TEST_F(Scenarios, AWaitThatTimesOutIsCountedAndTheLaneGoesOn) {
    start(kSlotScenarioTimeout, 2);
    lanesim::Scenario sc;
    std::string error;
    ASSERT_TRUE(
        lanesim::parseScenario("1 +0 auth plate=A\n"
                               "1 +0 wait cmd=2176 timeout=200\n"
                               "1 +0 exit plate=A\n"
                               "2 +0 event eventType=test\n",
                               "inline", sc, error))
        << error;
    run(sc);
    ASSERT_TRUE(waitScenarios(15s));
    EXPECT_EQ(sim().scenarioFailures(), 1);
    EXPECT_TRUE(Recorder::get().waitFor("out", id(0), 1, 10s));
    EXPECT_TRUE(Recorder::get().waitFor("event", id(1), 1, 10s));
    // A scenario for a lane that does not exist is refused.
    ASSERT_TRUE(lanesim::parseScenario("3 +0 status\n", "bad", sc, error));
    EXPECT_FALSE(sim().runScenario(sc, error));
    EXPECT_NE(error.find("lane 3"), std::string::npos) << error;
}

TEST_F(Scenarios, FlakyLaneIgnoresOneBarrierCommandAndAnswersTheNextLate) {
    start(kSlotFlakyLane, 1);
    lanesim::Scenario sc;
    std::string error;
    ASSERT_TRUE(lanesim::loadScenario(std::string(SCENARIO_DIR) + "/flaky_lane.scn", sc, error))
        << error;
    run(sc);
    // The application's part starts once the lane has set its faults; the two
    // commands then follow each other as fast as they may.
    ASSERT_TRUE(sim().log().waitUntil([&] { return sim().log().count("fault-set") == 2; }, 10s));
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 1), SDK_ERR_TIMEOUT);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1900ms);
    ASSERT_TRUE(waitScenarios(15s));
    EXPECT_EQ(sim().scenarioFailures(), 0);
    EXPECT_EQ(snap(0).counters.faults_applied, 2);
    // The lane dropped its link and logged in again.
    EXPECT_TRUE(Recorder::get().waitFor("discovery", "", 2, 10s));
}

}  // namespace
}  // namespace e2e
