// Lanes behind a lossy, slow link (5% of the frames lost each way, 50 +- 20
// ms each way): commands with a 5 s time-out still succeed, and every request
// of a lane is acknowledged, because TCP retransmits what was lost.
#include <atomic>
#include <map>
#include <thread>

#include "scenario_support.h"
#include "scenarios.h"
#include "sdk_api_export.h"

namespace site {

namespace {

constexpr int kCommandsPerLane = 40;
constexpr int kRequestsPerLane = 40;
constexpr int kTimeoutSeconds = 5;

}  // namespace

int lossyLink(Site& site) {
    Outcome out("lossy-link");
    SdkSession sdk;
    if (!startAndWaitForLanes(site, sdk, out, 90s)) return out.finish();
    // The counter is cumulative, so the retransmissions of this run are the difference from this
    // reading.
    const long long retransmitted = netCounter("Tcp", "RetransSegs");

    // Every lane commands and requests at the same time.
    std::vector<std::vector<CommandResult>> results(site.lanes());
    // The results already have one slot per lane and each thread appends only to its own, so no
    // lock is needed as long as the outer vector is not resized.
    std::vector<std::thread> threads;
    for (int lane = 1; lane <= site.lanes(); ++lane) {
        // The lane is captured by value because the loop changes it while the threads run;
        // everything else is by reference and must outlive the join.
        threads.emplace_back([&, lane] {
            for (int i = 0; i < kCommandsPerLane; ++i) {
                const std::string id = Site::idText(lane);
                // Opens and closes alternate, so each lane gets 20 of each, one at a time.
                results[lane - 1].push_back(i % 2 == 0
                                                ? SdkSession::openGate(id, kTimeoutSeconds)
                                                : SdkSession::closeGate(id, kTimeoutSeconds));
            }
        });
    }
    int asked = 0;
    // Runs on the main thread while the commands are under way, so traffic flows in both
    // directions over the lossy link.
    for (int i = 0; i < kRequestsPerLane; ++i) {
        for (int lane = 1; lane <= site.lanes(); ++lane)
            asked += site.act(lane, "event eventType=lossy");
    }
    // No result may be read before this point, as the threads are still appending.
    for (auto& t : threads) t.join();

    std::vector<double> round_trips;
    std::map<int, int> codes;
    for (const auto& lane : results) {
        for (const auto& r : lane) {
            ++codes[r.code];
            // Only successes are timed; a time-out would add its waiting limit and not a round
            // trip.
            if (r.code == SDK_OK) round_trips.push_back(static_cast<double>(r.took.count()));
        }
    }
    const int total = site.lanes() * kCommandsPerLane;
    const int ok = codes[SDK_OK];
    std::string by_code;
    // Ordered by code, for example "398 x 0, 2 x 12" for 398 successes and 2 time-outs.
    for (const auto& [code, count] : codes)
        by_code +=
            (by_code.empty() ? "" : ", ") + std::to_string(count) + " x " + std::to_string(code);
    out.figure("commands", std::to_string(ok) + " of " + std::to_string(total) + " succeeded (" +
                               by_code + ")");
    out.figure("command round trip",
               "median " + std::to_string(static_cast<long>(quantile(round_trips, 0.5))) +
                   " ms, p90 " + std::to_string(static_cast<long>(quantile(round_trips, 0.9))) +
                   " ms, p99 " + std::to_string(static_cast<long>(quantile(round_trips, 0.99))) +
                   " ms, max " + std::to_string(static_cast<long>(quantile(round_trips, 1.0))) +
                   " ms");
    // Whole-number arithmetic avoids rounding: of 400 commands 396 are enough, 395 are not.
    out.check(ok * 100 >= total * 99, "at least 99% of the commands succeeded");

    // Every request is acknowledged: the lanes count each acknowledgement.
    const int expected = site.lanes() * kRequestsPerLane;
    out.check(asked == expected,
              "each lane made " + std::to_string(kRequestsPerLane) + " requests");
    int acked = 0;
    int missing = 0;
    pollUntil(
        [&] {
            // Reports carry running totals, so the sums start again on each pass.
            acked = 0;
            missing = 0;
            for (const auto& r : site.reports()) {
                // A lane without a report adds nothing, which keeps the sum short and the wait
                // going.
                if (!r.is_object()) continue;
                // One acknowledgement was the registration's.
                acked += r.value("acksOk", 0) - r.value("registrations", 0);
                missing += r.value("acksMissing", 0) + r.value("acksMalformed", 0);
            }
            // A missing or malformed acknowledgement already decides the check, so the wait stops
            // there.
            return acked >= expected || missing > 0;
        },
        60s, 250ms);
    out.figure("requests acknowledged", std::to_string(acked) + " of " + std::to_string(expected) +
                                            ", missing or malformed " + std::to_string(missing));
    // Equality matters: surplus acknowledgements fail the check too.
    out.check(acked == expected && missing == 0, "every request was acknowledged, none lost");
    const std::size_t delivered = Journal::get().read([](const Record& r) {
        std::size_t n = 0;
        for (const auto& b : r.business) n += b.kind == "event" ? 1 : 0;
        return n;
    });
    // Compares totals over all lanes, after the wait for the acknowledgements has ended.
    out.check(delivered == static_cast<std::size_t>(expected),
              "the application received each request once (" + std::to_string(delivered) + ")");
    out.figure("TCP segments the SDK's host retransmitted",
               static_cast<double>(netCounter("Tcp", "RetransSegs") - retransmitted));
    return out.finish();
}

}  // namespace site
