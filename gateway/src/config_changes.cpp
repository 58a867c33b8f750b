// What a reload finds changed, and which of it applies without a restart:
// nothing that the broker link, the queue file or the SDK's links depend on.
#include <functional>
#include <sstream>

#include "config.h"

namespace lanegw {

namespace {

// One row of the table: the name to report, whether a reload applies it, and a function that
// renders its value as a string. Comparing strings lets settings of different types share one loop
// in changedSettings.
struct Setting {
    const char* name;
    bool live;
    std::function<std::string(const Config&)> text;
};

// Renders a number or a bool; with the stream's default format a bool comes out as 1 or 0.
template <typename T>
std::string str(const T& v) {
    std::ostringstream o;
    o << v;
    return o.str();
}

// Ends each entry with a newline, so that the single entry "ab" and the two entries "a" and "b"
// give different texts. Order counts: the same URIs in another order are a change, as they are
// tried in turn.
std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += s + "\n";
    return out;
}

// The map and the set iterate in sorted order, so the order in which devices or commands were
// listed makes no difference. A lane1 that allows open and close gives "lane1:close,open,;". With
// an empty set it gives "lane1:;", which still differs from having no entry.
std::string allowText(const CommandConfig& c) {
    std::string out;
    for (const auto& [device, names] : c.allow) {
        out += device + ":";
        for (const auto& n : names) out += n + ",";
        out += ";";
    }
    return out;
}

// Built at the first call and kept. The order of the rows is the order of the report, and a field
// that no row renders can change without being noticed, so a new setting needs a row here.
const std::vector<Setting>& settings() {
    static const std::vector<Setting> kSettings = {
        {"site", false, [](const Config& c) { return c.site; }},
        {"broker.uris", false, [](const Config& c) { return joined(c.broker.uris); }},
        {"broker.client_id", false, [](const Config& c) { return c.broker.client_id; }},
        {"broker.username", false, [](const Config& c) { return c.broker.username; }},
        {"broker.password", false, [](const Config& c) { return c.broker.password; }},
        {"broker.tls", false,
         [](const Config& c) {
             // Compares the paths, not what the files hold: a certificate renewed under the same
             // name is no change.
             return c.broker.ca_file + "\n" + c.broker.cert_file + "\n" + c.broker.key_file;
         }},
        {"broker.keepalive_s", false, [](const Config& c) { return str(c.broker.keepalive_s); }},
        {"broker.session_expiry_s", false,
         [](const Config& c) { return str(c.broker.session_expiry_s); }},
        {"broker.reconnect_min_ms", false,
         [](const Config& c) { return str(c.broker.reconnect_min_ms); }},
        {"broker.reconnect_max_ms", false,
         [](const Config& c) { return str(c.broker.reconnect_max_ms); }},
        {"broker.max_inflight", false, [](const Config& c) { return str(c.broker.max_inflight); }},
        {"queue.path", false, [](const Config& c) { return c.queue.path; }},
        {"queue.max_bytes", true, [](const Config& c) { return str(c.queue.max_bytes); }},
        {"queue.max_age_s", true, [](const Config& c) { return str(c.queue.max_age_s); }},
        {"queue.synchronous", false, [](const Config& c) { return c.queue.synchronous; }},
        {"commands.threads", false, [](const Config& c) { return str(c.commands.threads); }},
        {"commands.queue_limit", true, [](const Config& c) { return str(c.commands.queue_limit); }},
        {"commands.timeout_s", true, [](const Config& c) { return str(c.commands.timeout_s); }},
        {"commands.default_deadline_ms", true,
         [](const Config& c) { return str(c.commands.default_deadline_ms); }},
        {"commands.dedup_window_s", true,
         [](const Config& c) { return str(c.commands.dedup_window_s); }},
        {"commands.allow", true, [](const Config& c) { return allowText(c.commands); }},
        {"sdk", false,
         [](const Config& c) {
             return str(c.sdk.enable_udp) + "\n" + str(c.sdk.port_offset) + "\n" +
                    c.sdk.bind_address + "\n" + c.sdk.udp_target + "\n" + c.sdk.log_dir;
         }},
        {"metrics", false,
         [](const Config& c) { return c.metrics_address + ":" + str(c.metrics_port); }},
        {"health_interval_s", true, [](const Config& c) { return str(c.health_interval_s); }},
        {"shutdown_flush_s", true, [](const Config& c) { return str(c.shutdown_flush_s); }},
        {"log_level", true, [](const Config& c) { return c.log_level; }},
    };
    return kSettings;
}

}  // namespace

// Returns names and flags only; the compared texts, the broker password among them, stay inside.
std::vector<ChangedSetting> changedSettings(const Config& before, const Config& after) {
    std::vector<ChangedSetting> out;
    for (const auto& s : settings())
        if (s.text(before) != s.text(after)) out.push_back({s.name, s.live});
    return out;
}

}  // namespace lanegw
