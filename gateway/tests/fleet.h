// Many sites on one broker: gateways (each a child process with its own port
// offset and simulated lanes), a central consumer group on an MQTT 5 shared
// subscription, and the figures of a run. The fleet test runs a small one,
// bench/gateway the full size. A second form puts one site behind a broker of
// its own, bridged to the central one over a link the run cuts for a while.
#ifndef LANEGW_TESTS_FLEET_H
#define LANEGW_TESTS_FLEET_H

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace gwtest {

struct FleetPlan {
    int sites = 5;
    int lanes_per_site = 10;
    int records_per_lane = 20;
    int round_ms = 0;  // each lane sends one record per round of this length; 0: all at once
    int consumers = 4;
    int first_slot = 46;  // of offsetFor; one per site
    /// > 0: one site only, behind a site broker bridged to the central one;
    /// the bridge is cut this long while the lanes send their records.
    int bridge_cut_s = 0;
    std::chrono::seconds timeout{120};
};

struct FleetFigures {
    bool complete = false;  // every record arrived before the time-out
    std::string problem;    // why not, or what else went wrong
    std::size_t records = 0;
    std::size_t received = 0;      // distinct records
    std::size_t duplicates = 0;    // events (of any kind) that arrived again
    std::size_t order_breaks = 0;  // a consumer saw a device's seq go back (duplicates aside)
    std::size_t seq_gaps = 0;      // seqs the whole group never saw
    /// A device's event that reached the group after a later one of that device.
    std::size_t cross_consumer = 0;
    std::vector<std::size_t> per_consumer;
    double seconds = 0;                             // first record sent to last record received
    double latency_p50_ms = 0, latency_p99_ms = 0;  // lane to consumer
    double broker_cpu_s = 0, broker_peak_mib = 0;
    double gateways_cpu_s = 0, gateway_peak_mib = 0;  // all gateways; the largest one
    double bridge_cpu_s = 0;                          // the site broker, when bridged
    std::size_t replayed_after_cut = 0;  // records that crossed the bridge after it was back
    double bridge_back_s = 0;            // from the uplink's return to the first of them
    double replay_s = 0;                 // from the first of them to the last

    nlohmann::json toJson() const;
};

/// Runs the plan in dir (which it fills with logs and queue files).
FleetFigures runFleet(const FleetPlan& plan, const std::string& dir);

}  // namespace gwtest

#endif  // LANEGW_TESTS_FLEET_H
