// The state of one simulated lane controller and what each command from the
// SDK does to it. Plain data and logic, no sockets; the owner serialises access.
#ifndef LANESIM_DEVICE_STATE_H
#define LANESIM_DEVICE_STATE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lanesim/device_model.h"
#include "zedurov/ziru_link.h"

namespace lanesim {

/// How a device answers one command, and what it does afterwards.
struct CommandOutcome {
    std::string body;      // answer body (the status is OK unless a fault says otherwise)
    std::string summary;   // one-line description for the event log
    bool restart = false;  // drop the link and log in again after a pause
    nlohmann::json fields = nlohmann::json::object();  // extra members of the JSON event line
};

/// A change between two parameter documents: path, old and new value.
struct DocumentChange {
    std::string path;
    std::string before;  // compact JSON, or "(absent)"
    std::string after;
};

/// Everything a lane controller remembers.
struct DeviceState {
    explicit DeviceState(DeviceIdentity identity);

    DeviceIdentity identity;
    bool barrier_open = false;
    int gate_opened = 0;
    int gate_closed = 0;
    long long clock_offset_s = 0;  // device clock minus host clock
    nlohmann::json document;
    int free_spaces = -1;
    std::string upload_url;
    std::string last_display;
    std::string last_pay_info;
    std::string last_ticket_info;
    std::string last_cancel;
    std::string last_sub_pool;
    std::string master_ip;                    // set by the LAN command 1954
    std::string assigned_ip;                  // set by the LAN command 1795
    std::string assigned_mask;                // its netmask
    std::optional<std::string> pending_auth;  // body of the unanswered authorisation request
    std::string last_auth_result;
    int photos = 0;
    std::string last_photo;
    int restarts = 0;
    std::map<uint16_t, int> commands;  // how often each command code arrived

    /// Applies a command received on the device's TCP link and forms its answer.
    CommandOutcome applyCommand(const ZIRU_HEAD_Para& head, const std::string& body);

    /// Applies a MAC-addressed LAN command (1954, 1795). Returns nothing when the
    /// message names another device's MAC or is not such a command.
    std::optional<CommandOutcome> applyLanCommand(const ZIRU_HEAD_Para& head,
                                                  const std::string& body);

    /// Body of a LAN search reply.
    std::string searchReplyBody() const;
};

/// True when body is a JSON object whose "mac" names this MAC (any letter case).
bool addressedTo(const std::string& body, const std::string& mac);

/// Every leaf that differs between two documents, in path order.
std::vector<DocumentChange> diffDocuments(const nlohmann::json& before,
                                          const nlohmann::json& after);

}  // namespace lanesim

#endif  // LANESIM_DEVICE_STATE_H
