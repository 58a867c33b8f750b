// A mistyped ChangeDeviceIp gives lane 3 the address of lane 2: two MACs now
// answer for one address and the host's neighbour entry for it flips between
// them. What the operator sees: the LAN search logs the conflict naming both
// devices and MACs, and the lane query shows it on both lanes. Meanwhile no
// command for one device may reach the other, and the conflict clears once
// lane 3 is moved to an address of its own.
#include <algorithm>
#include <thread>

#include "scenario_support.h"
#include "scenarios.h"
#include "sdk_api_export.h"

namespace site {

namespace {

constexpr int kOwner = 2;     // keeps its address
constexpr int kIntruder = 3;  // is given lane 2's address by mistake

// Searches and waits (bounded) until the replies have stopped coming.
void search() {
    const std::size_t mark = Journal::get().read([](const Record& r) { return r.found.size(); });
    SearchAllDevice();
    Journal::get().waitFor([mark](const Record& r) { return r.found.size() > mark; }, 3s);
    std::size_t seen = 0;
    // Replies come within milliseconds on this network; a quiet half second ends it.
    while (Journal::get().waitFor([&seen](const Record& r) { return r.found.size() != seen; },
                                  500ms)) {
        seen = Journal::get().read([](const Record& r) { return r.found.size(); });
    }
}

// Whether the lane's conflict names the address and these devices, in the
// order their replies came, whichever that was.
bool laneNames(const nlohmann::json& lane, const std::string& address,
               std::vector<uint32_t> devices) {
    if (!lane.is_object() || !lane["address_conflict"].is_object()) return false;
    const auto& c = lane["address_conflict"];
    auto named = c.value("devices", std::vector<uint32_t>());
    std::sort(named.begin(), named.end());
    std::sort(devices.begin(), devices.end());
    return c.value("address", std::string()) == address && named == devices;
}

bool logNames(const std::string& address, const std::string& mac_a, const std::string& mac_b) {
    return Journal::get().read([&](const Record& r) {
        for (const auto& l : r.log) {
            if (l.level == SDK_LOG_ERROR && l.text.find("address conflict") != std::string::npos &&
                l.text.find(address) != std::string::npos &&
                l.text.find(mac_a) != std::string::npos && l.text.find(mac_b) != std::string::npos)
                return true;
        }
        return false;
    });
}

}  // namespace

int duplicateAddress(Site& site) {
    Outcome out("duplicate-address");
    SdkSession sdk;
    if (!startAndWaitForLanes(site, sdk, out, 60s)) return out.finish();
    const std::string shared = Site::address(kOwner);
    const uint32_t owner = Site::deviceId(kOwner);
    const uint32_t intruder = Site::deviceId(kIntruder);

    search();
    out.check(SdkSession::state().value("address_conflicts", 1) == 0,
              "before the mistake the search finds no conflict");

    const int code =
        ChangeDeviceIp(Site::mac(kIntruder).c_str(), "255.255.0.0", "10.77.0.1", shared.c_str(), 5);
    out.check(code == SDK_OK, "the mistyped ChangeDeviceIp gives lane " +
                                  std::to_string(kIntruder) + " the address " + shared);
    out.check(
        pollUntil([&] { return site.report(kIntruder).value("ip", std::string()) == shared; }, 10s),
        "lane " + std::to_string(kIntruder) + "'s interface now holds " + shared + " too");
    // Its registration from the shared address, whatever the flipping
    // neighbour entries do to the links afterwards.
    std::this_thread::sleep_for(2s);

    search();
    const auto lanes = SdkSession::lanes();
    nlohmann::json owner_lane;
    nlohmann::json intruder_lane;
    int flagged = 0;
    for (const auto& l : lanes) {
        const uint32_t id = l.value("device_id", 0u);
        if (id == owner) owner_lane = l;
        if (id == intruder) intruder_lane = l;
        if (l["address_conflict"].is_object()) ++flagged;
    }
    out.figure("lane query of device " + std::to_string(owner),
               owner_lane.is_object() ? owner_lane.dump() : "none");
    out.check(laneNames(owner_lane, shared, {owner, intruder}) &&
                  laneNames(intruder_lane, shared, {owner, intruder}),
              "the lane query shows the conflict for " + shared + " on both devices");
    out.check(flagged == 2, "and on no other lane (" + std::to_string(flagged) + " flagged)");
    out.check(SdkSession::state().value("address_conflicts", 0) == 1,
              "the state query counts one address in conflict");
    out.check(logNames(shared, Site::mac(kOwner), Site::mac(kIntruder)),
              "an Error line names " + shared + " and both MACs");

    // Commands go on each device's own link: one for the owner never opens the
    // intruder's barrier, whichever MAC the host's neighbour entry names now.
    const int intruder_opened = site.report(kIntruder).value("gateOpened", -1);
    int reached_owner = 0;
    for (int i = 0; i < 5; ++i) {
        const int before = site.report(kOwner).value("gateOpened", 0);
        SdkSession::openGate(Site::idText(kOwner), 2);
        reached_owner += site.report(kOwner).value("gateOpened", 0) > before ? 1 : 0;
    }
    out.figure("commands for the owner that reached it", std::to_string(reached_owner) + " of 5");
    out.check(site.report(kIntruder).value("gateOpened", -1) == intruder_opened,
              "no command for device " + std::to_string(owner) + " reached device " +
                  std::to_string(intruder));

    // The operator moves the intruder to an address of its own.
    const std::string fixed = Site::spareAddress(kIntruder);
    out.check(ChangeDeviceIp(Site::mac(kIntruder).c_str(), "255.255.0.0", "10.77.0.1",
                             fixed.c_str(), 5) == SDK_OK,
              "ChangeDeviceIp moves lane " + std::to_string(kIntruder) + " to " + fixed);
    out.check(
        pollUntil([&] { return site.report(kIntruder).value("ip", std::string()) == fixed; }, 10s),
        "lane " + std::to_string(kIntruder) + " left the shared address");
    // The owner's link broke while the host's neighbour entry named the
    // intruder's MAC; it comes back once that entry has aged out (up to about
    // a minute: Linux keeps an entry reachable for 15 to 45 s, then probes it).
    const auto fixed_at = Clock::now();
    const bool settled = waitRegistered(site, laneRange(1, site.lanes()), 90s);
    out.check(settled, "every lane is registered on an open link again");
    out.figure("every lane back after the fix", seconds(between(fixed_at, Clock::now())) + " s");
    search();
    int still = 0;
    for (const auto& l : SdkSession::lanes()) still += l["address_conflict"].is_object() ? 1 : 0;
    out.check(still == 0 && SdkSession::state().value("address_conflicts", 1) == 0,
              "the next search finds no conflict");
    checkEveryLaneCommanded(site, out, "every lane is commanded again");
    return out.finish();
}

}  // namespace site
