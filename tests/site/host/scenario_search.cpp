// A real LAN search: the SDK broadcasts, every lane hears it on its own
// namespace's interface and answers from its own address, five times in a row.
#include <cstdlib>
#include <set>

#include "scenario_support.h"
#include "scenarios.h"
#include "sdk_api_export.h"

namespace site {

namespace {

// Sets the number of rounds and also the exact lanReplies count expected of each lane at the end,
// so the two stay in step.
constexpr int kSearches = 5;

// The lanes whose replies came since index `from` of the found devices, and
// whether each named the lane's own address and MAC.
struct Replies {
    std::set<uint32_t> devices;
    int mismatched = 0;
};

// Entries before from belong to earlier searches and are skipped. Ids go into a set, so a lane
// that replies twice counts once there, while mismatched counts replies rather than lanes.
Replies repliesSince(std::size_t from) {
    return Journal::get().read([from](const Record& r) {
        Replies out;
        for (std::size_t i = from; i < r.found.size(); ++i) {
            const auto& d = r.found[i].data;
            if (!d.is_object()) continue;
            const uint32_t id = d.value("deviceId", 0u);
            // Id 1003 gives lane 3, which must reply from 10.77.1.3. A missing deviceId reads as 0
            // and gives lane -1000, whose computed address 10.77.-3.0 matches no real one, so that
            // reply counts as mismatched.
            const int lane = static_cast<int>(id) - 1000;
            out.devices.insert(id);
            const auto& info = d.value("machineInfo", nlohmann::json::object());
            // The object test must come before info.value(), which throws on other JSON types. An
            // absent address or MAC falls back to an empty string and fails the comparison.
            if (d.value("deviceIp", std::string()) != Site::address(lane) || !info.is_object() ||
                info.value("mac", std::string()) != Site::mac(lane)) {
                ++out.mismatched;
            }
        }
        return out;
    });
}

}  // namespace

int lanSearch(Site& site) {
    Outcome out("lan-search");
    out.check(std::getenv("ZIRU_UDP_TARGET") == nullptr,
              "no ZIRU_UDP_TARGET: the search goes to the broadcast address");
    SdkSession sdk;
    if (!startAndWaitForLanes(site, sdk, out, 90s)) return out.finish();
    const long long rcvbuf_errors = netCounter("Udp", "RcvbufErrors");
    const auto n = static_cast<std::size_t>(site.lanes());
    int complete = 0;
    for (int search = 1; search <= kSearches; ++search) {
        // Taken before the broadcast so that even the fastest reply lies past it. With 40 lanes
        // and 80 devices already found, the wait below ends at 120 entries or after 10 s.
        const std::size_t mark =
            Journal::get().read([](const Record& r) { return r.found.size(); });
        const auto start = Clock::now();
        if (!out.check(SearchAllDevice() == SDK_OK, "SearchAllDevice returns 0")) break;
        Journal::get().waitFor([&](const Record& r) { return r.found.size() >= mark + n; }, 10s);
        const auto last = Journal::get().read([](const Record& r) { return r.found.back().at; });
        const Replies replies = repliesSince(mark);
        out.figure("search " + std::to_string(search),
                   std::to_string(replies.devices.size()) + " of " + std::to_string(n) +
                       " lanes found, the last after " +
                       std::to_string(between(start, last).count()) + " ms");
        if (replies.devices.size() == n && replies.mismatched == 0) ++complete;
        out.check(replies.mismatched == 0, "search " + std::to_string(search) +
                                               ": every reply names its lane's address and MAC");
    }
    out.check(complete == kSearches, std::to_string(complete) + " of " + std::to_string(kSearches) +
                                         " searches found every lane");
    int answered = 0;
    for (const auto& r : site.reports()) {
        // Equality rejects a lane that missed a broadcast (4) as well as one that answered twice
        // (6). A lane whose report is null is not counted.
        if (r.is_object() && r.value("lanReplies", 0) == kSearches) ++answered;
    }
    out.figure("lanes that answered every search", answered);
    out.check(answered == site.lanes(), "every lane heard each broadcast and answered it once");
    const long long errors = netCounter("Udp", "RcvbufErrors") - rcvbuf_errors;
    out.figure("UDP receive-buffer overflows on the SDK's host", static_cast<double>(errors));
    out.check(errors == 0, "no reply was lost in the SDK host's receive buffer");
    return out.finish();
}

}  // namespace site
