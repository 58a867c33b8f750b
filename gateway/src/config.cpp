/*
 * Builds a Config from JSON text and the environment, collecting problems instead of stopping at
 * the first; only text that is not valid JSON ends the work early. parseConfig() has readConfig()
 * fill the fields, applyEnvironment() put variables over them and validate() check the outcome and
 * fill in defaults, so a variable wins over the file and meets the same checks. The steps share
 * one problem list, and an empty list means success. commandAllowed() and describeConfig() then
 * work on the finished settings.
 */
#include "config.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "command_table.h"
#include "strict_json.h"

namespace lanegw {

namespace {

using nlohmann::json;

/// The SDK's highest port (19027, UDP) plus the offset stays a port.
constexpr long kMaxPortOffset = 45000;

/// Reads the members of one JSON object into fields, naming every member that
/// is unknown or of the wrong kind.
class Section {
  public:
    // Keeps references to the JSON value and the problem list, so both must outlive the section.
    Section(const json& j, std::string where, std::vector<std::string>& problems)
        : j_(j), where_(std::move(where)), problems_(problems) {
        if (!j_.is_object()) problems_.push_back(where_ + ": must be an object");
    }
    // Unknown members can be told only once all the readers have run, so the destructor reports
    // them. find() has noted each key that was asked for; a misspelt top-level "sight" is named as
    // config.sight.
    ~Section() {
        if (!j_.is_object()) return;
        for (const auto& [key, value] : j_.items()) {
            if (known_.count(key) == 0)
                problems_.push_back(where_ + "." + key + ": unknown setting");
        }
    }
    // A missing member leaves out as it was, so the value set beforehand holds. A member of the
    // wrong kind, null included, is reported and leaves out alone too; integer() and boolean()
    // work the same way.
    void text(const char* key, std::string& out) {
        if (const json* v = find(key)) {
            if (v->is_string())
                out = v->get<std::string>();
            else
                problems_.push_back(where_ + "." + key + ": must be a text");
        }
    }
    template <typename Int>
    void integer(const char* key, Int& out, long long min, long long max) {
        if (const json* v = find(key)) {
            if (v->is_number_integer() && v->get<long long>() >= min && v->get<long long>() <= max)
                out = static_cast<Int>(v->get<long long>());
            else
                problems_.push_back(where_ + "." + key + ": must be a whole number from " +
                                    std::to_string(min) + " to " + std::to_string(max));
        }
    }
    void boolean(const char* key, bool& out) {
        if (const json* v = find(key)) {
            if (v->is_boolean())
                out = v->get<bool>();
            else
                problems_.push_back(where_ + "." + key + ": must be true or false");
        }
    }
    void texts(const char* key, std::vector<std::string>& out) {
        if (const json* v = find(key)) {
            // A single text stands for a list of one: "a" gives the same as ["a"].
            if (v->is_string()) {
                out = {v->get<std::string>()};
                return;
            }
            // From here the old content is gone. An empty array is accepted and leaves an empty
            // list, which validate() then refuses for the broker URIs.
            out.clear();
            bool ok = v->is_array();
            if (ok) {
                for (const auto& e : *v) {
                    if (e.is_string())
                        out.push_back(e.get<std::string>());
                    else
                        ok = false;
                }
            }
            if (!ok) problems_.push_back(where_ + "." + key + ": must be a list of texts");
        }
    }
    void section(const char* key, const std::function<void(Section&)>& read) {
        if (const json* v = find(key)) {
            Section s(*v, where_ + "." + key, problems_);
            // A value that is not an object has been reported by the constructor, so its members
            // are not read and no further problems follow from it.
            if (v->is_object()) read(s);
        }
    }
    const json* find(const char* key) {
        // Noted before the lookup, and also for callers that read the value themselves, as
        // readConfig() does for allow; a key not noted here counts as unknown.
        known_.insert(key);
        if (!j_.is_object()) return nullptr;
        auto it = j_.find(key);
        return it == j_.end() ? nullptr : &*it;
    }

  private:
    const json& j_;
    std::string where_;
    std::vector<std::string>& problems_;
    std::set<std::string> known_;
};

void readAllowList(const json& j, CommandConfig& c, std::vector<std::string>& problems) {
    if (!j.is_object()) {
        problems.push_back("commands.allow: must map a device id or \"*\" to a list of commands");
        return;
    }
    // The file's list replaces the one already in c and is not merged with it.
    c.allow.clear();
    for (const auto& [device, names] : j.items()) {
        if (!names.is_array()) {
            problems.push_back("commands.allow." + device + ": must be a list of command names");
            continue;
        }
        // Made even for an empty array, so that the device has an entry of its own and may run
        // nothing, rather than falling back to "*".
        auto& set = c.allow[device];
        for (const auto& n : names) {
            // A value that is not a text becomes an empty name, which no command has, so it is
            // reported like an unknown one.
            const std::string name = n.is_string() ? n.get<std::string>() : std::string();
            if (name != "*" && findCommand(name) == nullptr)
                problems.push_back("commands.allow." + device + ": unknown command '" +
                                   (n.is_string() ? name : n.dump()) + "'");
            else
                set.insert(name);
        }
    }
}

void readConfig(const json& root, Config& c, std::vector<std::string>& problems) {
    // Lives to the end of the function, when its destructor checks the top-level keys.
    Section top(root, "config", problems);
    top.text("site", c.site);
    top.section("broker", [&](Section& s) {
        s.texts("uris", c.broker.uris);
        s.text("client_id", c.broker.client_id);
        s.text("username", c.broker.username);
        s.text("password", c.broker.password);
        s.section("tls", [&](Section& t) {
            t.text("ca_file", c.broker.ca_file);
            t.text("cert_file", c.broker.cert_file);
            t.text("key_file", c.broker.key_file);
        });
        s.integer("keepalive_s", c.broker.keepalive_s, 5, 3600);
        s.integer("session_expiry_s", c.broker.session_expiry_s, 0, 7 * 24 * 3600);
        s.integer("reconnect_min_ms", c.broker.reconnect_min_ms, 10, 600000);
        s.integer("reconnect_max_ms", c.broker.reconnect_max_ms, 10, 3600000);
        s.integer("max_inflight", c.broker.max_inflight, 1, 65535);
    });
    top.section("queue", [&](Section& s) {
        s.text("path", c.queue.path);
        s.integer("max_bytes", c.queue.max_bytes, 4096, 1LL << 50);
        s.integer("max_age_s", c.queue.max_age_s, 1, 10LL * 365 * 24 * 3600);
        s.text("synchronous", c.queue.synchronous);
    });
    top.section("commands", [&](Section& s) {
        s.integer("threads", c.commands.threads, 1, 256);
        s.integer("queue_limit", c.commands.queue_limit, 1, 1000000);
        s.integer("timeout_s", c.commands.timeout_s, 1, 3600);
        s.integer("default_deadline_ms", c.commands.default_deadline_ms, 100, 86400000);
        s.integer("dedup_window_s", c.commands.dedup_window_s, 1, 86400);
        if (const json* a = s.find("allow")) readAllowList(*a, c.commands, problems);
    });
    top.section("sdk", [&](Section& s) {
        s.boolean("enable_udp", c.sdk.enable_udp);
        // With the largest offset the highest port is 19027 + 45000 = 64027, still below 65535.
        s.integer("port_offset", c.sdk.port_offset, 0, kMaxPortOffset);
        s.text("bind_address", c.sdk.bind_address);
        s.text("udp_target", c.sdk.udp_target);
        s.text("log_dir", c.sdk.log_dir);
    });
    top.section("metrics", [&](Section& s) {
        s.text("address", c.metrics_address);
        s.integer("port", c.metrics_port, 0, 65535);
    });
    top.integer("health_interval_s", c.health_interval_s, 1, 3600);
    top.integer("shutdown_flush_s", c.shutdown_flush_s, 0, 3600);
    top.text("log_level", c.log_level);
}

/// Which environment variable set a setting, so that a problem names the
/// place where the operator put the value.
using Origins = std::map<std::string, std::string>;

std::string where(const Origins& o, const std::string& setting) {
    auto it = o.find(setting);
    // For a site from the environment this gives LANEGW_SITE (site), otherwise just site.
    return it == o.end() ? setting : it->second + " (" + setting + ")";
}

void applyEnvironment(Config& c, std::vector<std::string>& problems, Origins& origins) {
    auto env = [&](const char* name, const char* setting) -> const char* {
        const char* v = std::getenv(name);
        // An empty variable counts as not set, so it cannot blank out a value from the file.
        if (v == nullptr || *v == '\0') return nullptr;
        origins[setting] = name;
        return v;
    };
    // The same ranges as the file's settings: what passes here, start accepts.
    auto number = [&](const char* name, const char* setting, int& out, long max) {
        if (const char* v = env(name, setting)) {
            char* end = nullptr;
            // strtol stops at the first character it cannot use: 80a leaves end at the a and is
            // refused. A number too big for long comes back as LONG_MAX, which is above max, and
            // is refused too.
            const long n = std::strtol(v, &end, 10);
            if (*end != '\0' || n < 0 || n > max)
                problems.push_back(std::string(name) + ": '" + v +
                                   "' must be a whole number from 0 to " + std::to_string(max));
            else
                out = static_cast<int>(n);
        }
    };
    if (const char* v = env("LANEGW_SITE", "site")) c.site = v;
    if (const char* v = env("LANEGW_BROKER_URIS", "broker.uris")) {
        c.broker.uris.clear();
        std::stringstream ss(v);
        // Empty pieces are skipped: a,,b gives two URIs, and a lone comma gives none, which
        // validate() reports.
        for (std::string uri; std::getline(ss, uri, ',');)
            if (!uri.empty()) c.broker.uris.push_back(uri);
    }
    if (const char* v = env("LANEGW_CLIENT_ID", "broker.client_id")) c.broker.client_id = v;
    if (const char* v = env("LANEGW_USERNAME", "broker.username")) c.broker.username = v;
    if (const char* v = env("LANEGW_PASSWORD", "broker.password")) c.broker.password = v;
    if (const char* v = env("LANEGW_QUEUE_PATH", "queue.path")) c.queue.path = v;
    if (const char* v = env("LANEGW_LOG_LEVEL", "log_level")) c.log_level = v;
    number("LANEGW_METRICS_PORT", "metrics.port", c.metrics_port, 65535);
    number("LANEGW_PORT_OFFSET", "sdk.port_offset", c.sdk.port_offset, kMaxPortOffset);
}

// The site becomes one level of the topics, so a slash would add a level, and + or # would act as
// a wildcard in the command filter.
bool validTopicLevel(const std::string& s) {
    return !s.empty() && s.find_first_of("/+#") == std::string::npos;
}

/// host:port with a port from 1 to 65535 (the port may be left out).
bool hostAndPort(const std::string& s, bool port_required) {
    const auto colon = s.rfind(':');
    if (colon == std::string::npos) return !port_required && !s.empty();
    const std::string port = s.substr(colon + 1);
    char* end = nullptr;
    const long n = std::strtol(port.c_str(), &end, 10);
    // With a colon, both sides must be there: host:1883 passes, while :1883, host: and host:0 do
    // not.
    return colon > 0 && !port.empty() && *end == '\0' && n >= 1 && n <= 65535;
}

void validate(Config& c, std::vector<std::string>& problems, const Origins& o) {
    if (!validTopicLevel(c.site))
        problems.push_back(where(o, "site") + ": '" + c.site +
                           "' is not one topic level (required; no '/', '+' or '#')");
    if (c.broker.uris.empty())
        problems.push_back(where(o, "broker.uris") + ": at least one broker is required");
    for (const auto& u : c.broker.uris) {
        // Without a scheme, kind is empty and the first test refuses the URI, so the substr() from
        // scheme + 3 runs only on a position that was found.
        const auto scheme = u.find("://");
        const std::string kind = scheme == std::string::npos ? "" : u.substr(0, scheme);
        if (kind != "tcp" && kind != "ssl" && kind != "mqtt" && kind != "mqtts")
            problems.push_back(where(o, "broker.uris") + ": '" + u +
                               "' must start with tcp://, ssl://, mqtt:// or mqtts://");
        else if (!hostAndPort(u.substr(scheme + 3), false))
            problems.push_back(where(o, "broker.uris") + ": '" + u +
                               "' must name a host and, if any, a port from 1 to 65535");
    }
    // Derived here, after the environment has been applied, so that a site set there also names
    // the client: site s1 gives lanegw-s1.
    if (c.broker.client_id.empty()) c.broker.client_id = "lanegw-" + c.site;
    // Refuses one without the other; both empty means no client certificate.
    if (c.broker.cert_file.empty() != c.broker.key_file.empty())
        problems.push_back("broker.tls: cert_file and key_file go together");
    if (c.broker.reconnect_max_ms < c.broker.reconnect_min_ms)
        problems.push_back("broker.reconnect_max_ms: must not be below reconnect_min_ms");
    if (c.queue.synchronous != "normal" && c.queue.synchronous != "full")
        problems.push_back("queue.synchronous: must be \"normal\" or \"full\"");
    if (c.queue.path.empty()) problems.push_back(where(o, "queue.path") + ": required");
    if (c.log_level != "debug" && c.log_level != "info" && c.log_level != "warn" &&
        c.log_level != "error")
        problems.push_back(where(o, "log_level") + ": '" + c.log_level +
                           "' must be debug, info, warn or error");
    if (!c.sdk.udp_target.empty() && !hostAndPort(c.sdk.udp_target, true))
        problems.push_back("sdk.udp_target: '" + c.sdk.udp_target + "' must be address:port");
    // With no entry at all, every lane may run every command. A device mapped to an empty array is
    // an entry, so this default does not apply then.
    if (c.commands.allow.empty()) c.commands.allow["*"] = {"*"};
}

}  // namespace

// Writes into out directly: settings that neither the text nor the environment gives mostly keep
// the values they had on entry, and a failed call can leave out partly changed. problems must be
// empty on entry, as anything already in it makes the result false.
bool parseConfig(const std::string& text, Config& out, std::vector<std::string>& problems) {
    json root;
    std::string error;
    if (!parseStrictJson(text, root, error)) {
        problems.push_back("not valid JSON at " + error);
        return false;
    }
    Origins origins;
    readConfig(root, out, problems);
    applyEnvironment(out, problems, origins);
    validate(out, problems, origins);
    return problems.empty();
}

bool loadConfig(const std::string& path, Config& out, std::vector<std::string>& problems) {
    std::ifstream in(path);
    if (!in) {
        problems.push_back("cannot read " + path);
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // checkSystem() runs only on settings that have passed the checks of parseConfig().
    if (!parseConfig(ss.str(), out, problems)) return false;
    checkSystem(out, problems);
    return problems.empty();
}

bool commandAllowed(const CommandConfig& c, const std::string& device, const std::string& name) {
    auto it = c.allow.find(device);
    // An entry for the device replaces the "*" entry and is not added to it: with "7": ["open"]
    // and "*": ["close"], device 7 may open but not close.
    if (it == c.allow.end()) it = c.allow.find("*");
    if (it == c.allow.end()) return false;
    return it->second.count("*") != 0 || it->second.count(name) != 0;
}

// Gives the settings as text for a reader. The user name is shown, the password field is not, and
// a metrics port of 0 reads as off.
std::string describeConfig(const Config& c) {
    std::ostringstream o;
    o << "site " << c.site << ": events on lanes/v1/" << c.site
      << "/{device}/evt/{kind}, commands on lanes/v1/" << c.site << "/{device}/cmd/{name}\n";
    o << "broker:";
    for (const auto& u : c.broker.uris) o << " " << u;
    o << " as client " << c.broker.client_id
      << (c.broker.username.empty() ? ", no user name" : ", user " + c.broker.username)
      << (c.broker.cert_file.empty() ? "" : ", TLS client certificate " + c.broker.cert_file)
      << "\n";
    o << "queue: " << c.queue.path << ", at most " << c.queue.max_bytes << " bytes and "
      << c.queue.max_age_s << " s old, synchronous " << c.queue.synchronous << "\n";
    o << "commands: " << c.commands.threads << " workers, " << c.commands.queue_limit
      << " waiting at most, SDK time-out " << c.commands.timeout_s << " s\n";
    for (const auto& [device, names] : c.commands.allow) {
        o << "  lane " << device << " may run:";
        for (const auto& n : names) o << " " << n;
        o << "\n";
    }
    o << "SDK: UDP search " << (c.sdk.enable_udp ? "on" : "off") << ", port offset "
      << c.sdk.port_offset << "\n";
    if (c.metrics_port != 0)
        o << "metrics: http://" << c.metrics_address << ":" << c.metrics_port << "/metrics\n";
    else
        o << "metrics: off\n";
    return o.str();
}

}  // namespace lanegw
