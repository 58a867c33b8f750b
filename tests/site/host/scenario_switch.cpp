// The site's switch reboots: every port goes dark at once, every lane drops
// its link on the lost carrier, and when the switch is back they all
// reconnect within the same second. Each must be registered again on its new
// link, with no listen-queue overflow and no link refused, and commands must
// go on the new links although the old ones close only afterwards.
#include <algorithm>
#include <thread>

#include "scenario_support.h"
#include "scenarios.h"
#include "sdk_api_export.h"

namespace site {

namespace {

constexpr auto kSwitchBoots = 3s;

int lanesWhere(Site& site, const char* member, bool value) {
    int n = 0;
    for (const auto& r : site.reports()) n += r.is_object() && r.value(member, !value) == value;
    return n;
}

}  // namespace

int switchReboot(Site& site) {
    Outcome out("switch-reboot");
    SdkSession sdk;
    if (!startAndWaitForLanes(site, sdk, out, 90s)) return out.finish();
    const long long overflows = netCounter("TcpExt", "ListenOverflows");
    const long long drops = netCounter("TcpExt", "ListenDrops");
    const auto refused = SdkSession::state().value("links_refused", 0ull);
    int refusals_before = 0;
    for (const auto& r : site.reports()) refusals_before += r.value("refusals", 0);

    const auto off = Clock::now();
    out.check(site.net({"switch-off"}), "the switch goes dark");
    const bool all_dropped =
        pollUntil([&] { return lanesWhere(site, "connected", false) == site.lanes(); }, 10s);
    out.check(all_dropped, "every lane dropped its link on the lost carrier");
    out.figure("carrier lost to every lane disconnected",
               static_cast<double>(between(off, Clock::now()).count()), "ms");
    std::this_thread::sleep_until(off + kSwitchBoots);

    const auto on = Clock::now();
    out.check(site.net({"switch-on"}), "the switch is back");
    const auto n = static_cast<std::size_t>(site.lanes());
    // A login of every device after the switch came back.
    const auto logins = [&](const Record& r) {
        std::vector<Clock::time_point> first(n + 1);
        std::size_t seen = 0;
        for (const auto& c : r.contacts) {
            const int lane = static_cast<int>(c.device) - 1000;
            if (c.at < on || lane < 1 || lane > site.lanes() || first[lane] != Clock::time_point{})
                continue;
            first[lane] = c.at;
            ++seen;
        }
        return std::make_pair(seen, first);
    };
    Journal::get().waitFor([&](const Record& r) { return logins(r).first == n; }, 30s);
    const auto [seen, first] = Journal::get().read(logins);
    out.check(seen == n, "every lane logged in again (" + std::to_string(seen) + " of " +
                             std::to_string(n) + ")");
    std::vector<double> after;
    for (std::size_t lane = 1; lane <= n; ++lane) {
        if (first[lane] != Clock::time_point{})
            after.push_back(static_cast<double>(between(on, first[lane]).count()));
    }
    const double spread = quantile(after, 1.0) - quantile(after, 0.0);
    out.figure("switch back to logins",
               "first " + std::to_string(static_cast<long>(quantile(after, 0.0))) + " ms, median " +
                   std::to_string(static_cast<long>(quantile(after, 0.5))) + " ms, last " +
                   std::to_string(static_cast<long>(quantile(after, 1.0))) + " ms");
    out.check(spread <= 2000, "the lanes reconnected together (within " +
                                  std::to_string(static_cast<long>(spread)) + " ms)");

    const long long overflowed = netCounter("TcpExt", "ListenOverflows") - overflows;
    const long long dropped = netCounter("TcpExt", "ListenDrops") - drops;
    out.figure("listen-queue overflows and drops",
               std::to_string(overflowed) + " and " + std::to_string(dropped));
    out.check(overflowed == 0 && dropped == 0, "no listen-queue overflow");
    out.check(SdkSession::state().value("links_refused", 0ull) == refused, "no link refused");
    int refusals_after = 0;
    for (const auto& r : site.reports()) refusals_after += r.value("refusals", 0);
    out.check(refusals_after == refusals_before,
              "no lane saw its connection refused or closed before its login");

    // The old links close when their FINs get through or as dead links; the
    // devices stay bound to the links they logged in on.
    const bool settled = pollUntil(
        [&] { return SdkSession::state().value("links_open", 0ull) == n; }, deadLinkBound() + 10s);
    out.check(settled, "the old links closed: one open link per lane");
    int open = 0;
    for (const auto& l : SdkSession::lanes()) open += l.value("link_open", false) ? 1 : 0;
    out.check(open == site.lanes(),
              "the lane query shows every lane's link open (" + std::to_string(open) + ")");
    checkEveryLaneCommanded(site, out, "a command reaches every lane on its new link");
    return out.finish();
}

}  // namespace site
