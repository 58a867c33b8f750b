// Every SDK command the gateway offers: its name on the command topic and the
// SDK function of the shared table that runs it. A command's arguments are the
// function's parameters: each text or number parameter is the payload member
// of the same name ("content" for the one named json); the device id comes
// from the topic and the time-out from the gateway.
#ifndef LANEGW_COMMAND_TABLE_H
#define LANEGW_COMMAND_TABLE_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/sdk_functions.h"

namespace lanegw {

/// What a command run produced: the SDK's code and, for some, a result.
struct CommandOutcome {
    int code = 0;
    nlohmann::ordered_json result;  // null unless the command returns data
    std::string detail;             // why, for a refusal
};

struct CommandEntry {
    const char* name;                     // topic level, e.g. "open"
    const common::SdkFunction* function;  // null for the gateway's own commands
    const char* result_member = nullptr;  // the member that carries a returned buffer
};

const std::vector<CommandEntry>& commandTable();
/// Null for an unknown name.
const CommandEntry* findCommand(const std::string& name);
/// The payload member of a parameter.
std::string memberOf(const common::SdkParam& p);
/// Empty when the payload fits the entry's arguments, else what is wrong.
std::string checkArguments(const CommandEntry& entry, const nlohmann::json& payload);
/// Runs the SDK call; the payload is already checked against the entry.
CommandOutcome runCommand(const CommandEntry& entry, const std::string& device,
                          const nlohmann::json& payload, int timeout);

}  // namespace lanegw

#endif  // LANEGW_COMMAND_TABLE_H
