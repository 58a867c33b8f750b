// Many sites on one broker, in a size for CI (five sites of ten lanes, twenty
// records a lane, one every 20 ms; bench/gateway runs twenty sites of
// twenty-five lanes): a central
// consumer group on a shared subscription gets every record once, each
// consumer in per-device order, no seq missing; and a site bridged through
// its own broker loses nothing while its uplink is cut.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "fleet.h"

namespace gwtest {
namespace {

class Fleet : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lanegw-fleet-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if (HasFailure())
            std::cerr << "kept " << dir_ << " (gateway logs, broker logs)\n";
        else
            std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    void expectWhole(const FleetFigures& f) {
        std::cout << "fleet: " << f.toJson().dump() << "\n";
        EXPECT_TRUE(f.complete) << f.problem;
        EXPECT_EQ(f.received, f.records);
        EXPECT_EQ(f.order_breaks, 0u);
        EXPECT_EQ(f.seq_gaps, 0u);
    }
    std::string dir_;
};

TEST_F(Fleet, SitesIntoOneBrokerAndAConsumerGroupLoseNothingAndKeepOrder) {
    FleetPlan plan;
    plan.sites = 5;
    plan.lanes_per_site = 10;
    plan.records_per_lane = 20;
    plan.round_ms = 20;
    plan.first_slot = 46;
    const FleetFigures f = runFleet(plan, dir_);
    expectWhole(f);
    for (std::size_t n : f.per_consumer) EXPECT_GT(n, 0u) << "the group did not share the load";
}

TEST_F(Fleet, ABridgedSiteLosesNothingWhileItsUplinkIsCut) {
    FleetPlan plan;
    plan.lanes_per_site = 5;
    plan.records_per_lane = 20;
    plan.first_slot = 51;
    plan.bridge_cut_s = 3;
    const FleetFigures f = runFleet(plan, dir_);
    expectWhole(f);
    EXPECT_GT(f.replayed_after_cut, 0u);
}

}  // namespace
}  // namespace gwtest
