// Nothing lost: the broker is away for 10 s while 100 lanes send 1,000
// records, and the gateway is killed with SIGKILL meanwhile. Every record
// arrives once the broker is back, per-device order kept, no gap in seq.
#include <signal.h>

#include <map>
#include <set>
#include <thread>

#include "lanesim/protocol.h"
#include "site_fixture.h"

namespace gwtest {
namespace {

using nlohmann::json;

class Outage : public SiteTest {};

TEST_F(Outage, BrokerAwayAndGatewayKilledLosesNoRecord) {
    const std::size_t kLanes =
        std::getenv("GWTEST_LANES") ? std::atoi(std::getenv("GWTEST_LANES")) : 100;
    constexpr int kRecordsPerLane = 10;
    startSite(7, kLanes);
    ASSERT_TRUE(lanesRegistered(60s));
    // A consumer with a session that outlives the outage, as a central one has.
    Client sub;
    Client::Options o = Client::named("outage-consumer");
    o.clean = false;
    o.auto_reconnect = true;
    ASSERT_TRUE(sub.connect(broker_->uri(), o));
    ASSERT_LE(sub.subscribe("lanes/v1/" + site() + "/+/evt/#"), 1);

    const auto outage_start = std::chrono::steady_clock::now();
    broker_->stop();
    std::vector<int> acks(kLanes);
    for (std::size_t d = 0; d < kLanes; ++d) acks[d] = sim_->device(d).snapshot().counters.acks_ok;
    for (int k = 0; k < kRecordsPerLane; ++k) {
        for (std::size_t d = 0; d < kLanes; ++d) {
            const json rec = {{"plate", "P" + std::to_string(d) + "-" + std::to_string(k)},
                              {"k", k}};
            sim_->device(d).sendRequest(lanesim::req::kInRecord, rec.dump());
        }
    }
    // Every record is acknowledged to its lane: from here on it is the gateway's.
    for (std::size_t d = 0; d < kLanes; ++d) {
        ASSERT_TRUE(sim_->waitDevice(
            d,
            [&](const lanesim::DeviceState&, const lanesim::DeviceCounters& c) {
                return c.acks_ok >= acks[d] + kRecordsPerLane;
            },
            30s))
            << "lane " << d << " records not acknowledged";
    }
    gateway_.signal(SIGKILL);
    int status = 0;
    ASSERT_TRUE(gateway_.wait(10s, &status));
    EXPECT_EQ(status, -SIGKILL);
    ASSERT_TRUE(startGateway());
    ASSERT_TRUE(lanesRegistered(60s));                  // the lanes log in to the new gateway
    std::this_thread::sleep_until(outage_start + 10s);  // the outage itself: 10 s by design
    ASSERT_TRUE(broker_->start());

    const std::string prefix = "lanes/v1/" + site() + "/";
    auto records = [&](const std::vector<Received>& all) {
        std::set<std::string> plates;
        for (const auto& m : all)
            if (m.topic.size() > 10 &&
                m.topic.compare(m.topic.size() - 10, 10, "/evt/entry") == 0) {
                const json j = m.json();
                for (const auto& r : j["data"]) plates.insert(r["plate"].get<std::string>());
            }
        return plates.size();
    };
    ASSERT_TRUE(sub.waitFor(
        [&](const std::vector<Received>& all) { return records(all) == kLanes * kRecordsPerLane; },
        60s))
        << records(sub.messages()) << " records arrived in " << sub.messages().size()
        << " messages";

    // Per lane: every seq from 1 on, first arrivals in order; duplicates are counted.
    std::map<std::string, std::vector<std::int64_t>> seqs;
    int replayed = 0;
    for (const auto& m : sub.messages()) {
        const json j = m.json();
        if (j["device"] == "gw") continue;
        seqs[j["device"].get<std::string>()].push_back(j["seq"].get<std::int64_t>());
        replayed += j.value("replayed", false) && m.topic.find("/evt/entry") != std::string::npos;
    }
    std::size_t duplicates = 0;
    for (const auto& [device, list] : seqs) {
        std::set<std::int64_t> seen;
        std::int64_t last = 0;
        for (std::int64_t s : list) {
            if (!seen.insert(s).second) {
                duplicates += 1;
                continue;
            }
            EXPECT_GT(s, last) << "lane " << device << " out of order";
            last = s;
        }
        // The consumer subscribed after the registrations: it sees the seqs from there on.
        const std::int64_t first = *seen.begin();
        EXPECT_EQ(static_cast<std::int64_t>(seen.size()), *seen.rbegin() - first + 1)
            << "lane " << device << " has a gap in seq";
    }
    EXPECT_EQ(seqs.size(), kLanes);
    EXPECT_EQ(replayed, static_cast<int>(kLanes * kRecordsPerLane));
    std::cout << "outage: " << kLanes * kRecordsPerLane << " records, " << duplicates
              << " duplicate(s)\n";
}

TEST_F(Outage, ALiveAuthorisationRequestDoesNotWaitBehindTheBacklog) {
    startSite(11, 2);
    ASSERT_TRUE(lanesRegistered());
    Client sub;
    Client::Options o = Client::named("interleave-consumer");
    o.clean = false;
    o.auto_reconnect = true;
    ASSERT_TRUE(sub.connect(broker_->uri(), o));
    ASSERT_LE(sub.subscribe("lanes/v1/" + site() + "/+/evt/#"), 1);
    broker_->stop();
    constexpr int kBacklog = 3000;
    const int acks = sim_->device(0).snapshot().counters.acks_ok;
    for (int i = 0; i < kBacklog; ++i)
        sim_->device(0).sendRequest(lanesim::req::kStatus, R"({"deviceId":1001,"gateState":0})");
    ASSERT_TRUE(sim_->waitDevice(
        0,
        [&](const lanesim::DeviceState&, const lanesim::DeviceCounters& c) {
            return c.acks_ok >= acks + kBacklog;
        },
        60s));
    ASSERT_TRUE(broker_->start());
    auto replayed = [](const std::vector<Received>& all) {
        std::size_t n = 0;
        for (const auto& m : all) n += m.payload.find("\"replayed\":true") != std::string::npos;
        return n;
    };
    // The gateway has begun to send the backlog (the consumer may still be reconnecting).
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (metric(httpGet(metrics_port_, "/metrics"), "lanegw_events_replayed_total") < 1 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);  // polls the metrics endpoint with a deadline
    sim_->device(1).sendRequest(lanesim::req::kAuth, R"({"plate":"LIVE1"})");
    ASSERT_TRUE(sub.waitCount(topic("1002", "evt/auth"), 1, 10s));
    ASSERT_TRUE(sub.waitFor(
        [&](const std::vector<Received>& all) {
            return replayed(all) >= static_cast<std::size_t>(kBacklog);
        },
        60s));
    // The live request arrived while the backlog was still being sent.
    const auto all = sub.messages();
    std::size_t auth_at = 0, last_replayed_at = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].topic == topic("1002", "evt/auth")) auth_at = i;
        if (all[i].payload.find("\"replayed\":true") != std::string::npos) last_replayed_at = i;
    }
    EXPECT_LT(auth_at, last_replayed_at);
    EXPECT_EQ(all[auth_at].json().value("replayed", false), false);
}

}  // namespace
}  // namespace gwtest
