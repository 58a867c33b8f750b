// Commands from the centre: checks each one (topic, JSON, allow-list,
// deadline and message expiry), runs it once per id on the lane pool and
// sends the reply to the requester. The gateway's own commands (state,
// reload) go to the device level gw and run through hooks.
#ifndef LANEGW_COMMAND_ROUTER_H
#define LANEGW_COMMAND_ROUTER_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_table.h"
#include "config.h"
#include "lane_pool.h"
#include "mqtt_link.h"

namespace lanegw {

/// Codes of the gateway's own refusals, apart from the SDK's codes.
enum GatewayCode : int {
    kCodeExpired = 100,         // "expired": deadline or message expiry passed
    kCodeNotAllowed = 101,      // "not_allowed": not in the lane's allow-list
    kCodeBadRequest = 102,      // "bad_request": malformed JSON or arguments
    kCodeUnknownCommand = 103,  // "unknown_command"
    kCodeBusy = 104,            // "busy": the command pool is full
    kCodeShuttingDown = 105,    // "shutting_down"
    kCodeConfigRefused = 106,   // "config_refused": reload found the file unusable
};

/// The text that names a code: the SDK's constant name or the gateway's word.
std::string codeText(int code);
/// The command name as counted in metrics: a known name, or "_unknown", so
/// that a centre sending made-up names cannot grow the label set.
std::string countedName(const std::string& name);

/// Where a reply goes: the MQTT 5 response topic with its correlation data.
struct ReplyTarget {
    std::string topic;
    std::string correlation;
};

class CommandRouter {
  public:
    using Clock = std::function<std::int64_t()>;  // ms since the epoch
    /// Sends a reply; the router does not wait for it.
    using Sender = std::function<void(const OutboundMessage&)>;
    /// Called once per finished command: counted name, code, latency in ms.
    using Observer = std::function<void(const std::string&, int, double)>;
    /// Runs one of the gateway's own commands (by name) on a worker.
    using GatewayCommand = std::function<CommandOutcome(const std::string& name)>;

    CommandRouter(std::string site, CommandConfig config, Sender sender, Observer observer,
                  Clock clock, GatewayCommand gateway_command = {});
    ~CommandRouter();

    /// The subscription filter for the site's commands.
    std::string filter() const;
    /// Handles one message from the broker; never blocks on a lane.
    void handle(const InboundMessage& m);
    /// Takes the settings that may change at run time (allow-list, time-outs,
    /// deadline, de-duplication window, queue limit); threads stay.
    void configure(const CommandConfig& config);
    /// Lets the queued commands end, then refuses new ones.
    void stop();
    int waiting() const { return pool_.waiting(); }

    /// At most this many finished commands are remembered for de-duplication;
    /// past it the oldest are forgotten before their window ends.
    static constexpr std::size_t kMaxRemembered = 100000;

  private:
    struct Request;
    struct Entry;
    std::shared_ptr<const CommandConfig> settings() const;
    bool admit(const std::shared_ptr<Request>& r, const ReplyTarget& target);
    void execute(const std::shared_ptr<Request>& r);
    void expire(const std::shared_ptr<Request>& r);
    void replyTo(const ReplyTarget& t, const nlohmann::ordered_json& body);
    void finish(const Request& r, const nlohmann::ordered_json& body, bool keep);
    void prune(std::int64_t now, std::int64_t window_ms);

    const std::string site_;
    Sender sender_;
    Observer observer_;
    Clock clock_;
    GatewayCommand gateway_command_;

    mutable std::mutex mutex_;
    std::shared_ptr<const CommandConfig> config_;
    LanePool pool_;
    std::map<std::string, Entry> seen_;  // "device/id" -> the command's state and reply
    std::deque<std::pair<std::int64_t, std::string>> done_;  // finished keys, oldest first
};

}  // namespace lanegw

#endif  // LANEGW_COMMAND_ROUTER_H
