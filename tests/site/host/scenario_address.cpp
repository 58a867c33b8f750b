// ChangeDeviceIp for real: the lane's interface takes the new address, the
// lane reconnects and registers from it, commands reach it there and the old
// address answers nothing.
#include "probe.h"
#include "scenario_support.h"
#include "scenarios.h"
#include "sdk_api_export.h"

namespace site {

namespace {

constexpr int kMoved = 2;
constexpr int kUnusedPort = 9;  // nothing listens there on a lane

}  // namespace

// Moves one lane and checks the result from several sides: the SDK's callbacks, its lane query,
// the lane's own report and a bare TCP connection. The order matters, since the later commands and
// probes rely on the move being complete.
int addressChange(Site& site) {
    Outcome out("address-change");
    SdkSession sdk;
    if (!startAndWaitForLanes(site, sdk, out, 60s)) return out.finish();
    const std::string old_ip = Site::address(kMoved);
    const std::string new_ip = Site::spareAddress(kMoved);
    const uint32_t id = Site::deviceId(kMoved);
    // The baseline for the later check that exactly one open command arrived.
    const int opened_before = site.report(kMoved).value("gateOpened", 0);

    // Taken before the call, so that the registration and any link closures from start-up are not
    // mistaken for results of the move.
    const auto start = Clock::now();
    const int code =
        ChangeDeviceIp(Site::mac(kMoved).c_str(), "255.255.0.0", "10.77.0.1", new_ip.c_str(), 5);
    out.check(code == SDK_OK, "ChangeDeviceIp " + old_ip + " -> " + new_ip + " returns 0 (got " +
                                  std::to_string(code) + ")");
    const bool registered = Journal::get().waitFor(
        [&](const Record& r) {
            for (const auto& c : r.contacts) {
                // All four conditions are needed: the first registration has the same device but
                // is older than start and carries the old address.
                if (c.at >= start && c.device == id && c.state == 0 && c.device_ip == new_ip)
                    return true;
            }
            return false;
        },
        20s);
    // Read as soon as the wait ends, so the figure measures the move; if the wait ran out it shows
    // about 20 s instead.
    const auto at = Clock::now();
    out.check(registered, "the lane registered again reporting " + new_ip);
    out.figure("moved and registered again after", static_cast<double>(between(start, at).count()),
               "ms");
    // The query is polled because the link state may follow the registration a little later.
    out.check(pollUntil(
                  [&] {
                      const auto lane = SdkSession::lane(id);
                      return lane.is_object() && lane.value("address", std::string()) == new_ip &&
                             lane.value("link_open", false);
                  },
                  10s),
              "the lane query shows the device at " + new_ip + " with its link open");
    out.check(!closedSince(old_ip, start).empty(), "the link from " + old_ip + " was closed");
    out.check(site.report(kMoved).value("ip", std::string()) == new_ip,
              "the lane's interface holds " + new_ip);

    const CommandResult opened = SdkSession::openGate(Site::idText(kMoved), 5);
    out.check(opened.code == SDK_OK, "a command to the device succeeds at its new address (code " +
                                         std::to_string(opened.code) + ")");
    // Equality also catches a command that was carried out twice.
    out.check(site.report(kMoved).value("gateOpened", 0) == opened_before + 1,
              "the command reached the moved lane");

    // Silence is the pass here: a refusal would mean that some host still holds the old address.
    // This probe may use its full 3 s.
    out.check(probe(old_ip, kUnusedPort, 3s) == Answer::kSilent,
              "the old address " + old_ip + " answers nothing");
    out.check(probe(new_ip, kUnusedPort, 3s) == Answer::kRefused,
              "the new address " + new_ip + " answers (a refused connection)");

    // The moved lane is left out because it has already been commanded above.
    std::vector<int> others;
    for (int lane = 1; lane <= site.lanes(); ++lane) {
        if (lane != kMoved) others.push_back(lane);
    }
    out.check(openedCount(others, 5) == static_cast<int>(others.size()),
              "the other lanes are commanded as before");
    return out.finish();
}

}  // namespace site
