// Commands from the centre: checks each one (topic, JSON, allow-list,
// deadline and message expiry), runs it once per id on the lane pool and
// sends the reply to the requester.
#ifndef LANEGW_COMMAND_ROUTER_H
#define LANEGW_COMMAND_ROUTER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
};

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
    /// Called once per finished command: name, code, latency in ms.
    using Observer = std::function<void(const std::string&, int, double)>;

    CommandRouter(std::string site, CommandConfig config, Sender sender, Observer observer,
                  Clock clock);
    ~CommandRouter();

    /// The subscription filter for the site's commands.
    std::string filter() const;
    /// Handles one message from the broker; never blocks on a lane.
    void handle(const InboundMessage& m);
    /// Lets the queued commands end, then refuses new ones.
    void stop();

  private:
    struct Request;
    struct Entry;
    void execute(const std::shared_ptr<Request>& r);
    void replyTo(const ReplyTarget& t, const nlohmann::json& body);
    void finish(const Request& r, const nlohmann::json& body, bool keep);
    bool expired(const Request& r, std::int64_t now) const;
    void prune(std::int64_t now);

    const std::string site_;
    const CommandConfig config_;
    Sender sender_;
    Observer observer_;
    Clock clock_;
    LanePool pool_;

    std::mutex mutex_;
    std::map<std::string, Entry> seen_;  // "device/id" -> the command's state and reply
    std::int64_t last_prune_ = 0;
};

/// The text that names a code: the SDK's constant name or the gateway's word.
std::string codeText(int code);

}  // namespace lanegw

#endif  // LANEGW_COMMAND_ROUTER_H
