// The gateway's configuration: one JSON file, then environment overrides.
#ifndef LANEGW_CONFIG_H
#define LANEGW_CONFIG_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lanegw {

struct BrokerConfig {
    std::vector<std::string> uris;  // tried in turn: tcp://host:port, ssl://host:port
    std::string client_id;
    std::string username;
    std::string password;
    std::string ca_file;    // TLS: the broker's CA
    std::string cert_file;  // TLS client certificate (with key_file)
    std::string key_file;
    int keepalive_s = 30;
    /// How long the broker keeps the gateway's session (its subscription and
    /// the commands sent meanwhile) after the link drops; 0: a clean session.
    int session_expiry_s = 300;
    int reconnect_min_ms = 500;
    int reconnect_max_ms = 30000;
    int max_inflight = 20;
};

struct QueueConfig {
    std::string path = "/var/lib/lanegw/queue.db";
    std::int64_t max_bytes = 256LL * 1024 * 1024;
    std::int64_t max_age_s = 7 * 24 * 3600;
    std::string synchronous = "normal";  // "normal" or "full"
};

struct CommandConfig {
    int threads = 8;
    int queue_limit = 1000;           // commands waiting for a worker
    int timeout_s = 5;                // the SDK's time-out, capped by the deadline
    int default_deadline_ms = 30000;  // when a command names no deadline
    int dedup_window_s = 600;
    /// Device id (or "*") -> allowed command names ("*" allows all).
    std::map<std::string, std::set<std::string>> allow;
};

struct SdkConfig {
    bool enable_udp = false;
    int port_offset = 0;       // ZIRU_PORT_OFFSET
    std::string bind_address;  // ZIRU_BIND_ADDRESS
    std::string udp_target;    // ZIRU_UDP_TARGET
    std::string log_dir;       // the SDK's log folder
};

struct Config {
    std::string site;
    BrokerConfig broker;
    QueueConfig queue;
    CommandConfig commands;
    SdkConfig sdk;
    std::string metrics_address = "127.0.0.1";
    int metrics_port = 9464;  // 0: no HTTP endpoint
    int health_interval_s = 30;
    int shutdown_flush_s = 10;
    std::string log_level = "info";
};

/// Reads a configuration file, applies the environment overrides and checks
/// everything that start would find wrong with them: the settings, and the
/// files, folders and addresses they name (checkSystem). Returns false and
/// fills problems (one readable line each, naming the setting or the
/// environment variable) when it is not usable. Start, --check-config and
/// reload all read the file this way.
bool loadConfig(const std::string& path, Config& out, std::vector<std::string>& problems);
/// The settings alone, from a JSON text, with the environment overrides.
bool parseConfig(const std::string& text, Config& out, std::vector<std::string>& problems);
/// The files, folders and addresses the settings name: readable, writable, well-formed.
void checkSystem(const Config& c, std::vector<std::string>& problems);
/// A few lines that explain what the configuration does.
std::string describeConfig(const Config& c);

/// One setting that differs between two configurations.
struct ChangedSetting {
    std::string name;  // e.g. "commands.allow"
    bool live;         // applied at a reload; otherwise it waits for a restart
};
/// The settings that differ from before to after, in the file's order.
std::vector<ChangedSetting> changedSettings(const Config& before, const Config& after);
/// Whether the lane's allow-list permits the command.
bool commandAllowed(const CommandConfig& c, const std::string& device, const std::string& name);

}  // namespace lanegw

#endif  // LANEGW_CONFIG_H
