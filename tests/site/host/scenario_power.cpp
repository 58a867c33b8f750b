// A lane loses power: its namespace drops every packet and its simulator dies
// without a FIN. The SDK must report the link closed within the dead-link
// bound, end the command waiting on it at once, answer later commands at once,
// leave the idle healthy lanes alone, and take the lane back when power returns.
#include <cstdio>
#include <future>
#include <thread>

#include "scenario_support.h"
#include "scenarios.h"
#include "sdk_api_export.h"

namespace site {

namespace {

constexpr int kIdleVictim = 2;     // nothing is sent to it after the power goes
constexpr int kCommandVictim = 3;  // a command waits on it when the power goes
// Slack over the bound for the last probe's interval and a loaded machine.
constexpr auto kSlack = 2s;

struct Victim {
    int lane;
    Clock::time_point closed{};
    bool seen = false;
};

// Waits for the close notice of each victim's link since the power went.
void awaitCloses(std::vector<Victim>& victims, Clock::time_point off,
                 std::chrono::milliseconds timeout) {
    pollUntil(
        [&] {
            bool all = true;
            for (auto& v : victims) {
                if (!v.seen) {
                    const auto closed = closedSince(Site::address(v.lane), off);
                    if (!closed.empty()) {
                        v.seen = true;
                        v.closed = closed.front().at;
                    }
                }
                all = all && v.seen;
            }
            return all;
        },
        timeout, 50ms);
}

int run(Site& site, const char* name, bool hold_idle) {
    Outcome out(name);
    const std::chrono::seconds bound = deadLinkBound();
    out.figure("dead-link bound", static_cast<double>(bound.count()), "s");
    SdkSession sdk;
    if (!startAndWaitForLanes(site, sdk, out, 60s)) return out.finish();
    const auto idle_since = Clock::now();  // the healthy lanes get nothing from here on

    const auto off = Clock::now();
    out.check(site.net({"power-off", std::to_string(kIdleVictim)}) &&
                  site.net({"power-off", std::to_string(kCommandVictim)}),
              "lanes " + std::to_string(kIdleVictim) + " and " + std::to_string(kCommandVictim) +
                  " lose power");
    // A command sent after the power went waits for an answer that never comes.
    std::this_thread::sleep_for(1s);
    const auto command_sent = Clock::now();
    auto waiting = std::async(std::launch::async, [&] {
        const CommandResult r =
            SdkSession::openGate(Site::idText(kCommandVictim), static_cast<int>(bound.count()) * 4);
        return std::make_pair(r, Clock::now());
    });

    std::vector<Victim> victims = {{kIdleVictim}, {kCommandVictim}};
    awaitCloses(victims, off, bound * 2 + 10s);
    const Victim& idle = victims[0];
    const Victim& busy = victims[1];
    out.check(idle.seen, "the idle lane's link is reported closed");
    if (idle.seen) {
        const auto took = between(off, idle.closed);
        out.figure("idle lane: power loss to link closed", static_cast<double>(took.count()), "ms");
        out.check(took <= bound + kSlack, "within the bound (" + seconds(took) + " s)");
    }
    const auto [result, ended] = waiting.get();
    out.check(busy.seen, "the link with a command waiting is reported closed");
    if (busy.seen) {
        const auto took = between(command_sent, busy.closed);
        out.figure("busy lane: unanswered command to link closed",
                   static_cast<double>(took.count()), "ms");
        out.check(took <= bound + kSlack,
                  "within the bound of the unanswered command (" + seconds(took) + " s)");
        out.check(result.code == SDK_ERR_TIMEOUT && between(busy.closed, ended) <= 1s,
                  "the waiting command ended with 12 when the link closed (code " +
                      std::to_string(result.code) + ", " +
                      std::to_string(between(busy.closed, ended).count()) + " ms after)");
    }
    const CommandResult later = SdkSession::openGate(Site::idText(kIdleVictim), 10);
    out.figure("command to the dead lane", "code " + std::to_string(later.code) + " after " +
                                               std::to_string(later.took.count()) + " ms");
    out.check(
        (later.code == SDK_ERR_TIMEOUT || later.code == SDK_ERR_SEND_FAILED) && later.took <= 1s,
        "a later command to the dead lane ends at once");
    const auto view = SdkSession::lane(Site::deviceId(kIdleVictim));
    out.check(view.is_object() && !view.value("link_open", true),
              "the lane query shows the dead lane's link closed");

    if (hold_idle) {
        // The healthy lanes have had no traffic at all since they registered.
        const auto until = idle_since + bound * 7 / 2;
        std::this_thread::sleep_until(until);
    }
    const auto idle_for = between(idle_since, Clock::now());
    int dropped = 0;
    for (int lane = 1; lane <= site.lanes(); ++lane) {
        if (lane == kIdleVictim || lane == kCommandVictim) continue;
        dropped += static_cast<int>(closedSince(Site::address(lane), idle_since).size());
    }
    char ratio[32];
    std::snprintf(
        ratio, sizeof ratio, "%.1f",
        static_cast<double>(idle_for.count()) / 1000.0 / static_cast<double>(bound.count()));
    out.figure("healthy lanes idle without any traffic for",
               seconds(idle_for) + " s (" + ratio + " x the bound)");
    out.check(dropped == 0, "no idle healthy lane was dropped");

    const auto on = Clock::now();
    out.check(site.net({"power-on", std::to_string(kIdleVictim)}) &&
                  site.net({"power-on", std::to_string(kCommandVictim)}),
              "power returns");
    const bool back = waitRegistered(site, {kIdleVictim, kCommandVictim}, 30s);
    out.check(back, "both lanes registered again");
    out.figure("power back to registered", static_cast<double>(between(on, Clock::now()).count()),
               "ms");
    checkEveryLaneCommanded(site, out, "every lane is commanded again");
    return out.finish();
}

}  // namespace

int powerLoss(Site& site) {
    return run(site, "power-loss", false);
}

int idleLanes(Site& site) {
    return run(site, "idle-lanes", true);
}

}  // namespace site
