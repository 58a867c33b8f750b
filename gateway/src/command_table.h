// Every SDK command the gateway offers: its name on the command topic, its
// arguments and the SDK call that runs it.
#ifndef LANEGW_COMMAND_TABLE_H
#define LANEGW_COMMAND_TABLE_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lanegw {

enum class ArgKind { text, integer, json };

struct ArgEntry {
    const char* name;
    ArgKind kind;
    bool required;
};

/// What a command run produced: the SDK's code and, for some, a result.
struct CommandOutcome {
    int code = 0;
    nlohmann::json result;  // null unless the command returns data
};

struct CommandEntry {
    const char* name;      // topic level, e.g. "open"
    const char* function;  // the SDK function it calls
    std::vector<ArgEntry> args;
    /// Runs the SDK call; args are already checked against the table.
    CommandOutcome (*run)(const std::string& device, const nlohmann::json& args, int timeout);
};

const std::vector<CommandEntry>& commandTable();
/// Null for an unknown name.
const CommandEntry* findCommand(const std::string& name);
/// Empty when the payload fits the entry's arguments, else what is wrong.
std::string checkArguments(const CommandEntry& entry, const nlohmann::json& payload);
/// The name of an SDK return code, e.g. "SDK_ERR_UNKNOWN_DEVICE".
const char* sdkCodeName(int code);

}  // namespace lanegw

#endif  // LANEGW_COMMAND_TABLE_H
