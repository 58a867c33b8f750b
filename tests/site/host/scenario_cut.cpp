// Cut cables: three groups of lanes lose their path to the SDK at the same
// moment and get it back after different times (10, 60 and 120 s by default,
// SITE_CUTS="10,60,120"). Each lane makes requests while it is cut off; they
// must arrive once each after the restore, and every lane must be back within
// a few seconds of it.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "scenario_support.h"
#include "scenarios.h"
#include "sdk_api_export.h"

namespace site {

namespace {

constexpr int kRequestsWhileCut = 3;
// Counted from the restore to the first command that succeeds, not merely to the link being up.
constexpr auto kBackWithin = 6s;

struct Group {
    std::chrono::seconds cut;
    std::vector<int> lanes;
};

std::vector<std::chrono::seconds> cutLengths() {
    const char* v = std::getenv("SITE_CUTS");
    std::vector<std::chrono::seconds> out;
    // An unset and an empty variable both select the default list.
    std::istringstream in(v != nullptr && *v != '\0' ? v : "10,60,120");
    for (std::string item; std::getline(in, item, ',');) {
        out.emplace_back(std::atoi(item.c_str()));
    }
    return out;
}

// Business events of the lane's device that the SDK delivered, by event id.
std::map<std::string, int> eventsOf(uint32_t device) {
    // Counts by event id, so a repeated delivery shows as a count above 1 and not as another
    // event. Events without an id share the key "?", and two of them would look like one delivered
    // twice.
    return Journal::get().read([device](const Record& r) {
        std::map<std::string, int> ids;
        for (const auto& b : r.business) {
            if (b.kind != "event" || b.device != device) continue;
            // With exceptions turned off, text that is not JSON yields a value that is no object,
            // and it is skipped.
            const auto doc = nlohmann::json::parse(b.text, nullptr, false);
            if (doc.is_object()) ++ids[doc.value("eventId", std::string("?"))];
        }
        return ids;
    });
}

// Waits until every lane of the group is registered on an open link and a
// command reaches it; the time from the restore until then, per lane.
std::vector<double> awaitBack(Site& site, const Group& g, Clock::time_point restored) {
    std::vector<double> back;
    // Lanes leave this set as they come back, so each is timed once and gets no further commands
    // from here.
    std::set<int> waiting(g.lanes.begin(), g.lanes.end());
    pollUntil(
        [&] {
            // One snapshot of the open links serves the whole pass; a lane that opens its link
            // afterwards is picked up by the next pass.
            std::set<uint32_t> open;
            for (const auto& l : SdkSession::lanes()) {
                if (l.value("link_open", false)) open.insert(l.value("device_id", 0u));
            }
            for (auto it = waiting.begin(); it != waiting.end();) {
                const auto r = site.report(*it);
                // Both sides must agree: the lane believes it is registered and the SDK has its
                // link open.
                const bool up = r.is_object() && r.value("registered", false) &&
                                open.count(Site::deviceId(*it)) != 0;
                // The 1 s time-out keeps one unresponsive lane from holding up the others in the
                // pass for long.
                if (up && SdkSession::openGate(Site::idText(*it), 1).code == SDK_OK) {
                    back.push_back(static_cast<double>(between(restored, Clock::now()).count()));
                    // erase() returns the next element, so the iterator stays valid without a
                    // separate step.
                    it = waiting.erase(it);
                } else {
                    ++it;
                }
            }
            return waiting.empty();
        },
        30s, 50ms);
    // Holds fewer entries than the group has lanes if the 30 s ran out; the caller must compare
    // the sizes.
    return back;
}

}  // namespace

int cableCut(Site& site) {
    Outcome out("cable-cut");
    const auto lengths = cutLengths();
    std::vector<Group> groups;
    // The last group takes the remainder: 10 lanes and three cuts give lanes 1 to 3, 4 to 6 and 7
    // to 10.
    const int per_group = site.lanes() / static_cast<int>(lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const int first = static_cast<int>(i) * per_group + 1;
        const int last = i + 1 == lengths.size() ? site.lanes() : first + per_group - 1;
        groups.push_back({lengths[i], laneRange(first, last)});
    }
    // The restores below run one after another on a single clock, so the shortest cut has to come
    // first whatever order SITE_CUTS gives.
    std::sort(groups.begin(), groups.end(),
              [](const Group& a, const Group& b) { return a.cut < b.cut; });
    SdkSession sdk;
    if (!startAndWaitForLanes(site, sdk, out, 60s)) return out.finish();

    // All groups share this moment; it is both the base for the restore times and the limit for
    // which closed links count.
    const auto cut = Clock::now();
    out.check(site.net({"cut", laneList(laneRange(1, site.lanes()))}), "every lane's cable is cut");
    // Sent right after the cut, so that TCP's growing retransmission gaps are
    // still short when the shortest cut ends.
    std::this_thread::sleep_for(200ms);
    int asked = 0;
    for (int lane = 1; lane <= site.lanes(); ++lane) {
        for (int i = 0; i < kRequestsWhileCut; ++i) asked += site.act(lane, "event eventType=cut");
    }
    out.check(asked == site.lanes() * kRequestsWhileCut,
              "each lane made " + std::to_string(kRequestsWhileCut) + " requests while cut off");

    for (const auto& g : groups) {
        // Sleeps until an absolute time, so the time spent on the previous group does not lengthen
        // this cut.
        std::this_thread::sleep_until(cut + g.cut);
        // Taken before the restore command, so the measured times include the time that command
        // needs.
        const auto restored = Clock::now();
        const std::string label =
            std::to_string(g.cut.count()) + " s cut (" + std::to_string(g.lanes.size()) + " lanes)";
        out.check(site.net({"restore", laneList(g.lanes)}), label + ": cables restored");
        const std::vector<double> back = awaitBack(site, g, restored);
        out.figure(label + ": back after restore",
                   "max " + std::to_string(static_cast<long>(quantile(back, 1.0))) +
                       " ms, median " + std::to_string(static_cast<long>(quantile(back, 0.5))) +
                       " ms");
        // The size check is essential: quantile() returns 0 for no samples, so a group in which no
        // lane came back would otherwise pass as the fastest.
        out.check(back.size() == g.lanes.size() &&
                      quantile(back, 1.0) <=
                          static_cast<double>(std::chrono::milliseconds(kBackWithin).count()),
                  label + ": every lane back and commanded within " +
                      std::to_string(kBackWithin.count()) + " s (" + std::to_string(back.size()) +
                      " of " + std::to_string(g.lanes.size()) + ")");
        int closed = 0;
        // Counts lanes, not closures: a lane whose link closed twice adds 1.
        for (int lane : g.lanes) closed += closedSince(Site::address(lane), cut).empty() ? 0 : 1;
        out.figure(label + ": links the SDK closed as dead", closed);
        // A cut shorter than the bound must be survived by TCP on the same link; one equal to it
        // or longer must have cost every lane its link.
        if (g.cut < deadLinkBound()) {
            out.check(closed == 0, label + ": shorter than the dead-link bound, no link was lost");
        } else {
            out.check(closed == static_cast<int>(g.lanes.size()),
                      label + ": longer than the bound, every link was closed as dead");
        }
    }

    // Every request made while cut off arrives once: none lost, none twice.
    int lost = 0;
    // Both totals are rebuilt from the whole journal on every pass, and those of the last pass are
    // reported.
    int twice = 0;
    pollUntil(
        [&] {
            lost = 0;
            twice = 0;
            for (int lane = 1; lane <= site.lanes(); ++lane) {
                const auto ids = eventsOf(Site::deviceId(lane));
                int once = 0;
                for (const auto& [id, count] : ids) {
                    once += 1;
                    twice += count > 1 ? 1 : 0;
                }
                // Two distinct ids out of three count as one lost. The floor of 0 keeps a surplus
                // on one lane from hiding a loss on another.
                lost += std::max(0, kRequestsWhileCut - once);
            }
            // A duplicate ends the wait early, since more time cannot undo it.
            return lost == 0 || twice > 0;
        },
        15s);
    out.figure("requests made while cut off", std::to_string(site.lanes() * kRequestsWhileCut) +
                                                  ", lost " + std::to_string(lost) +
                                                  ", delivered twice " + std::to_string(twice));
    out.check(lost == 0 && twice == 0, "every request made while cut off arrived exactly once");
    int acked = 0;
    for (const auto& r : site.reports()) {
        // The extra acknowledgement is the registration's. The defaults of 1 make a report that
        // lacks these fields fail instead of pass.
        if (r.is_object() && r.value("acksOk", 0) >= kRequestsWhileCut + 1 &&
            r.value("requestsKept", 1) == 0 && r.value("acksMissing", 1) == 0)
            ++acked;
    }
    out.check(acked == site.lanes(), "every lane had its requests acknowledged (" +
                                         std::to_string(acked) + " of " +
                                         std::to_string(site.lanes()) + ")");
    out.check(site.net({"alive"}), "every lane simulator is still running");
    out.check(SdkSession::state().is_object(), "the SDK still answers its state query");
    return out.finish();
}

}  // namespace site
