/*
 * Turns lane and SDK state into compact JSON text and gathers the figures for the latter.
 * lanesJson first indexes the conflicts by claiming device, then builds one object per lane,
 * looking up its conflict by device id and rendering it through conflictJson. currentState fills
 * an SdkState from the queue, the pending requests and the link library's counters, and stateJson
 * can then serialise it. Nothing is kept between calls.
 */
#include "core/lane_report.h"

#include <map>

#include <nlohmann/json.hpp>

namespace {

const char* registeredByText(RegisteredBy how) {
    switch (how) {
        case RegisteredBy::kRegistration:
            return "registration";
        case RegisteredBy::kLogin:
            return "login";
        case RegisteredBy::kNone:
            break;
    }
    // Reached for kNone and for a value outside the enum, so the caller gets a string and never a
    // null pointer.
    return "";
}

// The conflict as a lane shows it: the address and every claimant.
nlohmann::json conflictJson(const AddressConflict& conflict) {
    nlohmann::json devices = nlohmann::json::array();
    nlohmann::json macs = nlohmann::json::array();
    // One pass fills both arrays, so devices[i] and macs[i] belong to the same claim.
    for (const AddressClaim& c : conflict.claims) {
        devices.push_back(static_cast<uint32_t>(c.device_id));
        macs.push_back(c.mac);
    }
    return {
        {"address", conflict.address}, {"devices", std::move(devices)}, {"macs", std::move(macs)}};
}

}  // namespace

std::string lanesJson(const std::vector<LaneView>& lanes,
                      const std::vector<AddressConflict>& conflicts) {
    std::map<uint32_t, const AddressConflict*> conflict_of;
    for (const AddressConflict& c : conflicts) {
        for (const AddressClaim& claim : c.claims) {
            // emplace keeps the first entry: if device 7 claims addresses in conflicts 0 and 1,
            // its lane shows conflict 0. The stored pointers refer into the caller's vector, which
            // outlives the map.
            conflict_of.emplace(static_cast<uint32_t>(claim.device_id), &c);
        }
    }
    nlohmann::json out = nlohmann::json::array();
    for (const LaneView& lane : lanes) {
        // Result codes become member names: JSON objects have text keys.
        nlohmann::json commands = nlohmann::json::object();
        for (const auto& [code, count] : lane.commands) commands[std::to_string(code)] = count;
        // A lane without a conflict still has the address_conflict member, with the value null.
        out.push_back({
            {"device_id", lane.device_id},
            {"address", lane.address},
            {"registered_by", registeredByText(lane.registered_by)},
            {"link_open", lane.link_open},
            {"since_ms", lane.since_ms},
            {"last_message_ms", lane.last_message_ms},
            {"requests", lane.requests},
            {"acknowledgements", lane.acknowledgements},
            {"commands", std::move(commands)},
            {"address_conflict", conflict_of.count(lane.device_id) != 0
                                     ? conflictJson(*conflict_of.at(lane.device_id))
                                     : nlohmann::json()},
        });
    }
    // Addresses and ids come from devices: replace, never throw, on bad UTF-8.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string stateJson(const SdkState& state) {
    const nlohmann::json out = {
        {"inbound_queue", state.inbound_queue},
        {"commands_in_flight", state.commands_in_flight},
        {"links_open", state.links_open},
        {"links_refused", state.links_refused},
        {"protocol_violations", state.protocol_violations},
        {"frames_timed_out", state.frames_timed_out},
        {"datagrams_dropped", state.datagrams_dropped},
        {"address_conflicts", state.address_conflicts},
    };
    // The members are all numbers, so no replacement of bad UTF-8 is needed here.
    return out.dump();
}

SdkState currentState(Inbound& inbound, PendingRequests& pending, const Transport& transport) {
    SdkState state;
    state.inbound_queue = inbound.queue().size();
    state.commands_in_flight = pending.size();
    ZIRU_Counters counters{};
    // If the counters cannot be read, the five link fields keep their initial 0. address_conflicts
    // has no source here and is returned as 0 either way.
    if (transport.counters(counters)) {
        state.links_open = counters.links_open;
        state.links_refused = counters.links_refused;
        state.protocol_violations = counters.protocol_violations;
        state.frames_timed_out = counters.frames_timed_out;
        state.datagrams_dropped = counters.datagrams_dropped;
    }
    return state;
}
