// The site gateway: the SDK's callbacks into the queue, the queue to the
// broker, the broker's commands to the lanes, plus state, health and metrics.
#ifndef LANEGW_GATEWAY_H
#define LANEGW_GATEWAY_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_router.h"
#include "common/sdk_callbacks.h"
#include "config.h"
#include "event_queue.h"
#include "metrics.h"
#include "mqtt_link.h"
#include "publisher.h"

namespace lanegw {

/// What a reload did: applied the settings that can change at run time, or
/// refused the file and kept the running configuration.
struct ReloadOutcome {
    bool ok = false;
    std::vector<std::string> problems;        // why the file was refused
    std::vector<std::string> applied;         // settings now in force
    std::vector<std::string> restart_needed;  // changed, in force after a restart
};

class Gateway : private common::SdkListener {
  public:
    /// config_path: the file a reload reads again (empty: no reload).
    Gateway(Config config, std::string config_path);
    ~Gateway() override;
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    /// Opens the queue, the metrics port and the broker link, then starts the SDK.
    bool start(std::string& error);
    /// Stops the SDK, lets running commands end, sends what is queued (for up
    /// to shutdown_flush_s), says offline and disconnects.
    void stop();
    /// Reads the file again and applies the allow-lists, command settings,
    /// queue bounds, health interval, flush time and log level; the lanes'
    /// links and the broker link stay. A file with a problem is refused whole.
    ReloadOutcome reload();
    /// Publishes the gateway's and every lane's retained state now.
    std::size_t republishStates();

    Figures figures();

  private:
    struct Lane {
        bool registered = false;
        bool connected = false;
        std::int64_t last_seen = 0;
        bool dirty = false;
    };
    // The SDK's callbacks; each returns once its event is committed.
    void onSdkText(common::SdkEvent event, const char* device, const char* text,
                   unsigned int length) override;
    void onSdkConnection(int type, int status, unsigned short socket_id, const char* ip,
                         int port) override;
    void onSdkFound(const char* text) override;
    void discovery(const std::string& data);

    void store(const std::string& device, const char* kind, int cls, const std::string& data);
    void seen(const std::string& device, const std::string& ip, bool registered);
    void housekeeping();
    std::size_t publishStates(bool all);
    void publishHealth();
    void publishGatewayState(bool online, const char* reason);
    void brokerUp();
    void commandDone(const std::string& name, int code, double ms);
    CommandOutcome gatewayCommand(const std::string& name);
    std::string nextEventId();

    Config config_;  // live settings change under mutex_ (reload)
    const std::string config_path_;
    EventQueue queue_;
    Metrics metrics_;
    std::unique_ptr<MqttLink> link_;
    std::unique_ptr<Publisher> publisher_;
    std::unique_ptr<CommandRouter> router_;

    std::mutex reload_mutex_;  // one reload at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, Lane> lanes_;
    std::map<std::string, std::string> lane_by_ip_;
    std::map<std::string, std::int64_t> commands_;  // "name/text" -> count (bounded names)
    std::vector<double> latencies_;                 // since the last health report
    std::thread housekeeping_;
    std::atomic<std::int64_t> store_failures_{0};
    std::atomic<std::uint64_t> event_counter_{0};
    std::string instance_;  // random per run: event ids never repeat across restarts
    bool sdk_started_ = false;
};

}  // namespace lanegw

#endif  // LANEGW_GATEWAY_H
