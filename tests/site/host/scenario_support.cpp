/*
 * Provides the waits, bulk commands and measurements that scenarios are built from. A scenario
 * normally starts with startAndWaitForLanes, which stops at a failed SDK start and otherwise
 * passes lanes 1 to lanes() to waitRegistered; that compares the SDK's lane query with each
 * simulator's report, round after round, through pollUntil. Later steps command the lanes through
 * openAll, whose worker threads share one index, or look back at closed links in the journal. No
 * state is kept here between calls.
 */
#include "scenario_support.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "sdk_api_export.h"

namespace site {

bool pollUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
               std::chrono::milliseconds period) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The test comes before the deadline check, so pred runs at least once even with a zero
        // time-out, and once more after the last sleep. The wait can therefore overrun by about
        // one period plus the time pred takes.
        if (pred()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(period);
    }
}

std::vector<int> laneRange(int first, int last) {
    std::vector<int> out;
    for (int lane = first; lane <= last; ++lane) out.push_back(lane);
    return out;
}

bool waitRegistered(Site& site, const std::vector<int>& lanes, std::chrono::milliseconds timeout) {
    // Holds only the lanes not yet seen ready. A lane that passes is not asked again, so true
    // means each lane was ready in some round, not that all were ready at the same moment.
    std::vector<int> waiting = lanes;
    return pollUntil(
        [&] {
            const nlohmann::json all = SdkSession::lanes();
            std::vector<int> still;
            for (int lane : waiting) {
                const nlohmann::json r = site.report(lane);
                const std::string ip = r.is_object() ? r.value("ip", std::string()) : "";
                bool sdk_side = false;
                for (const auto& l : all) {
                    if (l.value("device_id", 0u) != Site::deviceId(lane)) continue;
                    // The link must be open from the very address the simulator reports, so a link
                    // still listed under a lane's earlier address does not count.
                    sdk_side =
                        l.value("link_open", false) && l.value("address", std::string()) == ip;
                }
                if (!sdk_side || !r.value("registered", false)) still.push_back(lane);
            }
            waiting.swap(still);
            return waiting.empty();
        },
        timeout, 200ms);
}

bool startAndWaitForLanes(Site& site, SdkSession& sdk, Outcome& out,
                          std::chrono::milliseconds timeout) {
    if (!out.check(sdk.initCode() == SDK_OK,
                   "SDK_Init with UDP returns 0 (got " + std::to_string(sdk.initCode()) + ")"))
        return false;
    const auto start = Clock::now();
    const bool all = waitRegistered(site, laneRange(1, site.lanes()), timeout);
    out.figure("lanes registered", std::to_string(site.lanes()) + " in " +
                                       seconds(between(start, Clock::now())) + " s");
    return out.check(all, "every lane registered and its link open");
}

std::vector<Connection> closedSince(const std::string& ip, Clock::time_point since) {
    return Journal::get().read([&](const Record& r) {
        std::vector<Connection> out;
        for (const auto& c : r.connections) {
            // Status 0 marks a closed link in the journal; at equal to since is included.
            if (c.status == 0 && c.ip == ip && c.at >= since) out.push_back(c);
        }
        return out;
    });
}

std::vector<CommandResult> openAll(const std::vector<int>& lanes, int timeout_s, int threads) {
    // Sized before the threads start, so each writes its own element without a lock and nothing is
    // reallocated. Results keep the order of lanes, whichever command ends first.
    std::vector<CommandResult> results(lanes.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads && t < static_cast<int>(lanes.size()); ++t) {
        pool.emplace_back([&] {
            // The atomic increment gives each index to exactly one thread; a thread stops when it
            // draws an index past the end. With 3 lanes and 16 threads allowed, only 3 threads
            // start.
            for (std::size_t i; (i = next++) < lanes.size();) {
                results[i] = SdkSession::openGate(Site::idText(lanes[i]), timeout_s);
            }
        });
    }
    for (auto& t : pool) t.join();
    return results;
}

int openedCount(const std::vector<int>& lanes, int timeout_s) {
    int ok = 0;
    for (const auto& r : openAll(lanes, timeout_s)) ok += r.code == SDK_OK ? 1 : 0;
    return ok;
}

bool checkEveryLaneCommanded(Site& site, Outcome& out, const std::string& what) {
    const int ok = openedCount(laneRange(1, site.lanes()), 5);
    return out.check(ok == site.lanes(), what + " (" + std::to_string(ok) + " of " +
                                             std::to_string(site.lanes()) + ")");
}

long long netCounter(const std::string& group, const std::string& name) {
    for (const char* path : {"/proc/net/netstat", "/proc/net/snmp"}) {
        std::ifstream in(path);
        std::string names;
        std::string values;
        // These files hold pairs of lines, the first with names and the second with values, both
        // led by the group. The two are walked in step, so the value returned is the one in the
        // same column as name.
        while (std::getline(in, names) && std::getline(in, values)) {
            std::istringstream n(names);
            std::istringstream v(values);
            std::string key;
            std::string value;
            n >> key;
            v >> value;
            if (key != group + ":") continue;
            while (n >> key && v >> value) {
                if (key == name) return std::atoll(value.c_str());
            }
        }
    }
    return -1;
}

std::chrono::seconds deadLinkBound() {
    const char* v = std::getenv("ZIRU_DEAD_LINK_SECONDS");
    // An unset or empty variable gives 20 s; text that does not start with a number gives 0, as
    // atoi does.
    return std::chrono::seconds(v != nullptr && *v != '\0' ? std::atoi(v) : 20);
}

std::chrono::milliseconds between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from);
}

}  // namespace site
