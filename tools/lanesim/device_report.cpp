/*
 * Flattens a device snapshot into one JSON object. Identity and barrier values come from the
 * snapshot's state, link and traffic figures from its counters. It only reads the snapshot, so the
 * figures are as old as the snapshot itself.
 */
#include "lanesim/device_report.h"

#include <string>

namespace lanesim {

nlohmann::json deviceReport(const DeviceSnapshot& snapshot) {
    const DeviceState& s = snapshot.state;
    const DeviceCounters& c = snapshot.counters;
    // Starting from an object makes a device without commands report {} instead of null.
    nlohmann::json commands = nlohmann::json::object();
    // JSON member names are strings, so code 1797 becomes the member "1797". The counts come from
    // the counters, not from the state's own commands map.
    for (const auto& [code, count] : c.commands_received) commands[std::to_string(code)] = count;
    return {
        {"id", s.identity.id},
        {"ip", s.identity.ip},
        {"mac", s.identity.mac},
        {"connected", c.connected},
        {"registered", c.registered},
        {"connects", c.connects},
        {"disconnects", c.disconnects},
        {"connectFailures", c.connect_failures},
        {"refusals", c.refusals},
        {"registrations", c.registrations_acked},
        {"requestsSent", c.requests_sent},
        {"requestsUnsent", c.requests_unsent},
        {"requestsKept", c.requests_kept},
        {"requestsResent", c.requests_resent},
        {"requestsDropped", c.requests_dropped},
        {"acksOk", c.acks_ok},
        {"acksMissing", c.acks_missing},
        {"acksMalformed", c.acks_malformed},
        {"unexpectedAnswers", c.unexpected_answers},
        {"commandsAnswered", c.commands_answered},
        {"commands", std::move(commands)},
        {"barrierOpen", s.barrier_open},
        {"gateOpened", s.gate_opened},
        {"gateClosed", s.gate_closed},
        {"lanReplies", c.lan_replies},
        {"addressChanges", c.address_changes},
    };
}

}  // namespace lanesim
