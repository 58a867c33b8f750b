/*
 * Carries lane events from the SDK to the broker by way of a queue on disk, and runs the gateway's
 * start, stop, reload and reporting. An SDK callback works out the device and kind, store()
 * commits the event and wakes the publisher, and seen() notes the lane's state. States and health
 * reports skip the queue and go straight to the link. The housekeeping thread expires old events
 * and publishes changed states about once a second. mutex_ covers the lane tables, command counts,
 * latencies and the settings a reload can change; it is not held during queue, link or publisher
 * calls.
 */
#include "gateway.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>

#include "common/sdk_functions.h"
#include "event_format.h"
#include "log.h"
#include "sdk_api_export.h"

namespace lanegw {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string text(const char* t, unsigned int n) {
    return t == nullptr ? std::string() : std::string(t, n);
}

// Takes an id written as text or as an integer, so 1 and "1" both give "1". Any other JSON type
// gives an empty string instead of an exception.
std::string idText(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    return std::string();
}

// Sorts its own copy, hence the parameter by value, and rounds to the nearest rank. With 4 values,
// p = 0.5 gives 0.5 * 3 + 0.5 = 2, the third smallest; p = 0.99 gives 3.47, cut to 3, the largest.
// No values give 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// An empty setting leaves a value inherited from the process environment in place; any other
// overwrites it.
void setEnv(const char* name, const std::string& value) {
    if (!value.empty()) ::setenv(name, value.c_str(), 1);
}

// The configuration gives the age in seconds, the queue wants milliseconds: 604800 s (seven days)
// becomes 604800000.
QueueLimits limitsOf(const QueueConfig& q) {
    QueueLimits limits;
    limits.max_bytes = q.max_bytes;
    limits.max_age_ms = q.max_age_s * 1000;
    return limits;
}

std::string joined(const std::vector<std::string>& v, const char* sep) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : sep) + s;
    return out;
}

/// The event kind (last topic level) and drop class of a business callback.
std::pair<const char*, int> kindOf(common::SdkEvent e) {
    // Records are in the class that is dropped last, status in the one dropped first. discovery is
    // listed to complete the switch; onSdkText hands it to discovery() before it gets here.
    switch (e) {
        case common::SdkEvent::auth:
            return {"auth", kClassRecord};
        case common::SdkEvent::status:
            return {"status", kClassStatus};
        case common::SdkEvent::in_record:
            return {"entry", kClassRecord};
        case common::SdkEvent::out_record:
            return {"exit", kClassRecord};
        case common::SdkEvent::charge:
            return {"payment", kClassRecord};
        case common::SdkEvent::bus_event:
        case common::SdkEvent::discovery:
            break;
    }
    return {"event", kClassEvent};
}

}  // namespace

Gateway::Gateway(Config config, std::string config_path)
    : config_(std::move(config)), config_path_(std::move(config_path)) {
    // The clock is mixed into the seed because random_device may be deterministic on some
    // platforms. Sixteen hex digits and the closing zero fill the 17 bytes exactly.
    std::random_device rd;
    std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
                        static_cast<std::uint64_t>(nowMs()));
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
    instance_ = buf;
}

Gateway::~Gateway() {
    stop();
}

// The atomic counter gives callbacks on different threads different numbers without a lock. The
// first id of a run ends in "-00000001"; past eight digits the number just grows longer, and the
// buffer has room for all sixteen.
std::string Gateway::nextEventId() {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08llx",
                  static_cast<unsigned long long>(event_counter_.fetch_add(1) + 1));
    return instance_ + "-" + buf;
}

// Each part is set up before the one that calls into it: queue, publisher and router before the
// broker link, whose handlers use them, and all of these before the SDK, whose callbacks store
// events at once. After a false return, the parts already started run on until stop() or the
// destructor ends them.
bool Gateway::start(std::string& error) {
    if (!queue_.open(config_.queue.path, config_.queue.synchronous == "full",
                     limitsOf(config_.queue), error))
        return false;
    const QueueStats st = queue_.stats();
    LOG_INFO("queue: " << config_.queue.path << " holds " << st.depth << " event(s), " << st.bytes
                       << " bytes");
    // Port 0 means no metrics endpoint. The endpoint starts ahead of the link, which is why its
    // connected check tests link_ for null first.
    if (config_.metrics_port != 0 &&
        !metrics_.serve(
            config_.metrics_address, config_.metrics_port, [this] { return figures(); },
            [this] { return link_ && link_->connected(); }, error))
        return false;

    const std::string state_topic = "lanes/v1/" + config_.site + "/gw/state";
    // The last will, which the broker publishes by itself if the connection breaks without a
    // proper disconnect. It is fixed before connecting, so it carries no time, and its reason
    // "lost" sets it apart from the "shutdown" that stop() sends.
    ordered_json will;
    will["state"] = "offline";
    will["site"] = config_.site;
    will["reason"] = "lost";
    link_ = std::make_unique<MqttLink>(config_.broker, state_topic, will.dump());
    publisher_ = std::make_unique<Publisher>(queue_, *link_, config_.broker.max_inflight);
    router_ = std::make_unique<CommandRouter>(
        config_.site, config_.commands,
        [this](const OutboundMessage& m) { link_->publish(m, nullptr); },
        [this](const std::string& name, int code, double ms) { commandDone(name, code, ms); },
        nowMs, [this](const std::string& name) { return gatewayCommand(name); });
    MqttLink::Handlers h;
    h.connected = [this] { brokerUp(); };
    h.disconnected = [this] { publisher_->disconnected(); };
    h.message = [this](const InboundMessage& m) { router_->handle(m); };
    publisher_->start();
    if (!link_->start(std::move(h), error)) return false;

    // These settings reach the SDK through environment variables, so they have to be in place
    // before startSdk. An offset of 0 leaves an inherited variable alone.
    if (config_.sdk.port_offset != 0)
        ::setenv("ZIRU_PORT_OFFSET", std::to_string(config_.sdk.port_offset).c_str(), 1);
    setEnv("ZIRU_BIND_ADDRESS", config_.sdk.bind_address);
    setEnv("ZIRU_UDP_TARGET", config_.sdk.udp_target);
    setEnv("VIVAVEVADAZID_LOG_DIR", config_.sdk.log_dir);
    common::setSdkListener(this);
    common::notifyConnections(true);
    common::notifyFound(true);
    const int rc = common::startSdk(config_.sdk.enable_udp);
    if (rc != SDK_OK) {
        error = std::string("the SDK did not start: ") + common::resultName(rc) + " (" +
                SDK_ErrorText(rc) + ")";
        return false;
    }
    // Set only after success, so that stop() does not call SDK_Exit for an SDK that failed to
    // start.
    sdk_started_ = true;
    LOG_INFO("SDK " << SDK_GetVersion() << " started; site " << config_.site);
    housekeeping_ = std::thread([this] { housekeeping(); });
    return true;
}

// Ends the sources first and the sinks last: SDK, then commands, then housekeeping, and only then
// the queue's flush and the link, so that results of the last commands can still be sent. A second
// call, such as the destructor's after an explicit stop, returns at once.
void Gateway::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (sdk_started_) {
        // No new events or commands reach the lanes from here on.
        SDK_Exit();
        sdk_started_ = false;
    }
    if (router_) router_->stop();
    if (housekeeping_.joinable()) housekeeping_.join();
    // Without a broker there is nothing to wait for: the events stay in the queue file for the
    // next start.
    if (publisher_ && link_ && link_->connected()) {
        int flush_s = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            flush_s = config_.shutdown_flush_s;
        }
        const bool empty = publisher_->drain(std::chrono::seconds(flush_s));
        const QueueStats st = queue_.stats();
        LOG_INFO("shutdown: " << (empty ? "queue flushed" : "queue not flushed in time") << ", "
                              << st.depth << " event(s) stay queued");
        // Sent after the drain, lanes first, so that the gateway's "offline" comes last.
        publishStates(true);
        publishGatewayState(false, "shutdown");
    }
    if (publisher_) publisher_->stop();
    if (link_) link_->stop(std::chrono::milliseconds(2000));
    // A metrics request reads queue_.stats(), so the endpoint ends before the queue is closed.
    metrics_.stop();
    queue_.close();
    common::setSdkListener(nullptr);
}

ReloadOutcome Gateway::reload() {
    // A lock of its own, because it is held while the file is read; under mutex_ that would hold
    // up the SDK callbacks.
    std::lock_guard<std::mutex> serial(reload_mutex_);
    ReloadOutcome out;
    Config next;
    if (config_path_.empty()) {
        out.problems.push_back("the gateway was started without a configuration file");
    } else if (!loadConfig(config_path_, next, out.problems)) {
        // A bad file changes nothing: the running configuration stays whole.
    } else {
        out.ok = true;
    }
    if (!out.ok) {
        LOG_ERROR("reload: refused " << config_path_ << ": " << joined(out.problems, "; ")
                                     << "; the running configuration stays");
        return out;
    }
    Config before;
    {
        // The copy lets the comparison below run without mutex_.
        std::lock_guard<std::mutex> lock(mutex_);
        before = config_;
    }
    for (const auto& change : changedSettings(before, next))
        (change.live ? out.applied : out.restart_needed).push_back(change.name);
    setLogLevel(next.log_level);
    if (router_) router_->configure(next.commands);
    queue_.setLimits(limitsOf(next.queue));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        config_.queue.max_bytes = next.queue.max_bytes;
        config_.queue.max_age_s = next.queue.max_age_s;
        // The thread count does not change at run time, so the old one is put back. If the gateway
        // started with 4 threads and the file now says 8, config_ still says 4, and the next
        // reload again compares the file with what is running.
        const int threads = config_.commands.threads;
        config_.commands = next.commands;
        config_.commands.threads = threads;
        config_.health_interval_s = next.health_interval_s;
        config_.shutdown_flush_s = next.shutdown_flush_s;
        config_.log_level = next.log_level;
    }
    wake_.notify_all();  // the health period may have changed
    // A refusal pause ends: the reason (often the broker's ACL) may be fixed now.
    if (publisher_) publisher_->resume();
    LOG_INFO("reload: " << config_path_ << ": "
                        << (out.applied.empty() ? "nothing to apply"
                                                : "applied " + joined(out.applied, ", "))
                        << (out.restart_needed.empty()
                                ? ""
                                : "; " + joined(out.restart_needed, ", ") +
                                      " changed and take effect at the next start"));
    return out;
}

// Runs on behalf of the command router. Any name other than "state" is taken as a reload; a
// refused file becomes an error code with the problems both as one text and as a list.
CommandOutcome Gateway::gatewayCommand(const std::string& name) {
    CommandOutcome out;
    if (name == "state") {
        out.result["lanes"] = republishStates();
        return out;
    }
    const ReloadOutcome r = reload();
    if (!r.ok) {
        out.code = kCodeConfigRefused;
        out.detail = joined(r.problems, "; ");
        out.result["problems"] = r.problems;
        return out;
    }
    out.result["applied"] = r.applied;
    out.result["restart_needed"] = r.restart_needed;
    return out;
}

// Counts the lanes only, not the gateway's own state. Returning 0 while offline loses nothing,
// since brokerUp() publishes every state on connecting.
std::size_t Gateway::republishStates() {
    if (!link_ || !link_->connected()) return 0;
    publishGatewayState(true, "requested");
    return publishStates(true);
}

void Gateway::store(const std::string& device, const char* kind, int cls, const std::string& data) {
    const std::int64_t ts = nowMs();
    const std::string id = nextEventId();
    const std::string topic = eventTopic(config_.site, device, kind);
    // The sequence number is known only inside append, so the payload is built there by this
    // callback. Time and id are fixed beforehand, and the time in the payload is the same one the
    // queue uses for the age limit.
    const bool ok = queue_.append(device, cls, ts, topic, [&](std::int64_t seq) {
        return eventPayload(config_.site, device, kind, ts, seq, id, data);
    });
    if (!ok) {
        store_failures_ += 1;
        LOG_ERROR("queue: an event '" << kind << "' of " << device << " could not be stored");
        return;
    }
    metrics_.eventStored(kind);
    // Comes after the commit, so the publisher finds the event when it looks.
    publisher_->notify();
}

// Marks the lane dirty only if a registration changes something: the first one, or one after a
// closed connection. A plain event just moves last_seen, which then goes out with the next state
// for another cause. Without this, each event would cause a state message.
void Gateway::seen(const std::string& device, const std::string& ip, bool registered) {
    std::lock_guard<std::mutex> lock(mutex_);
    Lane& l = lanes_[device];
    l.last_seen = nowMs();
    if (registered && (!l.registered || !l.connected)) l.dirty = true;
    if (registered) {
        l.registered = true;
        l.connected = true;
    }
    // Connection callbacks name no device, only an address; this entry lets onSdkConnection find
    // the lane. A later device on the same address takes the entry over.
    if (!ip.empty()) lane_by_ip_[ip] = device;
}

// A discovery carries its device id inside the JSON, so it takes its own path. For the others the
// event is committed before the lane's state is touched.
void Gateway::onSdkText(common::SdkEvent event, const char* device, const char* t, unsigned int n) {
    if (event == common::SdkEvent::discovery) return discovery(text(t, n));
    const auto [kind, cls] = kindOf(event);
    const std::string d = topicLevel(device == nullptr ? "" : device);
    store(d, kind, cls, text(t, n));
    seen(d, std::string(), false);
}

void Gateway::discovery(const std::string& data) {
    // With exceptions off, bad JSON gives a value that is not an object. The raw text is then
    // still stored, as "register" under the device "_".
    const json j = json::parse(data, nullptr, false);
    std::string device = "_", ip;
    const char* kind = "register";
    if (j.is_object()) {
        if (auto it = j.find("deviceId"); it != j.end()) device = topicLevel(idText(*it));
        if (auto it = j.find("deviceIp"); it != j.end() && it->is_string())
            ip = it->get<std::string>();
        if (auto it = j.find("registerState"); it != j.end() && idText(*it) == "1") kind = "login";
    }
    store(device, kind, kClassEvent, data);
    seen(device, ip, true);
}

void Gateway::onSdkConnection(int type, int status, unsigned short socket_id, const char* ip,
                              int port) {
    const std::string peer = ip == nullptr ? "" : ip;
    std::string device = "gw";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Null and unknown addresses find no lane and are stored under "gw"; seen() never enters
        // an empty address. The lock ends before store(), which waits for a commit to disk.
        auto it = lane_by_ip_.find(peer);
        if (it != lane_by_ip_.end()) {
            device = it->second;
            Lane& l = lanes_[device];
            if (l.connected != (status == 1)) l.dirty = true;
            l.connected = status == 1;
        }
    }
    ordered_json data;
    data["type"] = type;
    data["status"] = status == 1 ? "opened" : "closed";
    data["socket"] = socket_id;
    data["ip"] = ip == nullptr ? json(nullptr) : json(peer);
    data["port"] = port;
    store(device, "connection", kClassStatus, data.dump());
}

void Gateway::onSdkFound(const char* t) {
    // A null pointer becomes the JSON text "null", so the stored data is still valid JSON. seen()
    // is not called: being found does not make a device registered.
    const std::string data = t == nullptr ? "null" : t;
    const json j = json::parse(data, nullptr, false);
    std::string device = "gw";
    if (j.is_object())
        if (auto it = j.find("deviceId"); it != j.end() && !idText(*it).empty())
            device = topicLevel(idText(*it));
    store(device, "found", kClassStatus, data);
}

void Gateway::brokerUp() {
    // Subscribed before "online": the broker takes both in order, so a centre
    // that commands a lane on seeing "online" finds the subscription there.
    link_->subscribe(router_->filter(), 1);
    publishGatewayState(true, "started");
    publishStates(true);
    // Last, so that the fresh states are handed to the link before the publisher resumes with
    // queued events.
    publisher_->connected();
}

void Gateway::publishGatewayState(bool online, const char* reason) {
    OutboundMessage m;
    // The same topic as the last will, so "online" replaces an earlier "offline" and the other way
    // round.
    m.topic = "lanes/v1/" + config_.site + "/gw/state";
    ordered_json p;
    p["state"] = online ? "online" : "offline";
    p["site"] = config_.site;
    p["ts"] = nowMs();
    p["version"] = SDK_GetVersion();
    p["reason"] = reason;
    m.payload = p.dump();
    m.retained = true;
    link_->publish(m, nullptr);
}

std::size_t Gateway::publishStates(bool all) {
    std::vector<std::pair<std::string, Lane>> changed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copies under the lock and publishes after it. dirty is cleared before sending, so a
        // change that arrives meanwhile sets it again and goes out in the next round instead of
        // being lost.
        for (auto& [device, lane] : lanes_) {
            if (!all && !lane.dirty) continue;
            lane.dirty = false;
            changed.emplace_back(device, lane);
        }
    }
    for (const auto& [device, lane] : changed) {
        OutboundMessage m;
        m.topic = "lanes/v1/" + config_.site + "/" + device + "/state";
        ordered_json p;
        p["site"] = config_.site;
        p["device"] = device;
        p["registered"] = lane.registered;
        p["connected"] = lane.connected;
        p["last_seen"] = lane.last_seen;
        m.payload = p.dump();
        m.retained = true;
        link_->publish(m, nullptr);
    }
    return changed.size();
}

void Gateway::commandDone(const std::string& name, int code, double ms) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_[name + "/" + codeText(code)] += 1;
        // Only publishHealth() empties this list, and it runs only while the broker is connected.
        // The cap bounds the memory during a long outage; commands beyond it are still counted,
        // just not timed here.
        if (latencies_.size() < 100000) latencies_.push_back(ms);
    }
    metrics_.commandDone(ms);
}

// Asks the queue, publisher, link and router before taking mutex_, so no foreign lock is waited
// for under it. Parts that do not exist yet are skipped and leave their figures at the defaults.
Figures Gateway::figures() {
    Figures f;
    const QueueStats q = queue_.stats();
    f.queue_depth = q.depth;
    f.queue_bytes = q.bytes;
    f.oldest_age_s = q.oldest_ts == 0 ? 0 : static_cast<double>(nowMs() - q.oldest_ts) / 1000.0;
    for (int c = 0; c < kClassCount; ++c) {
        f.dropped[std::string("full/") + className(c)] = q.dropped_full[c];
        f.dropped[std::string("age/") + className(c)] = q.dropped_age[c];
    }
    if (publisher_) {
        const PublisherStats p = publisher_->stats();
        f.published = p.published;
        f.replayed = p.replayed;
        f.refused = p.refused;
    }
    f.store_failures = store_failures_.load();
    if (link_) {
        f.connected = link_->connected();
        f.reconnects = link_->reconnects();
        f.connect_failures = link_->connectFailures();
    }
    if (router_) f.commands_waiting = router_->waiting();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [device, lane] : lanes_) {
        f.devices += lane.registered;
        // A lane counts as connected only if it has registered too, so this number never exceeds
        // devices.
        f.devices_connected += lane.registered && lane.connected;
    }
    f.commands = commands_;
    return f;
}

void Gateway::publishHealth() {
    // Called before the lock below, because figures() takes mutex_ itself and would deadlock under
    // it.
    const Figures f = figures();
    std::vector<double> lat;
    int interval_s = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap empties the list, so the percentiles cover the time since the last report,
        // while the other counters run on from the start.
        lat.swap(latencies_);
        interval_s = config_.health_interval_s;
    }
    ordered_json dropped = ordered_json::object();
    for (const auto& [k, n] : f.dropped)
        if (n != 0) dropped[k] = n;
    ordered_json commands = ordered_json::object();
    for (const auto& [k, n] : f.commands) commands[k] = n;
    ordered_json p;
    p["site"] = config_.site;
    p["ts"] = nowMs();
    p["queue"]["depth"] = f.queue_depth;
    p["queue"]["bytes"] = f.queue_bytes;
    p["queue"]["oldest_age_s"] = f.oldest_age_s;
    p["dropped"] = dropped;
    p["published"] = f.published;
    p["replayed"] = f.replayed;
    p["refused"] = f.refused;
    p["store_failures"] = f.store_failures;
    p["reconnects"] = f.reconnects;
    p["connect_failures"] = f.connect_failures;
    p["devices"] = f.devices;
    p["devices_connected"] = f.devices_connected;
    p["commands"] = commands;
    p["command_latency_ms"]["count"] = lat.size();
    p["command_latency_ms"]["p50"] = percentile(lat, 0.5);
    p["command_latency_ms"]["p99"] = percentile(lat, 0.99);
    OutboundMessage m;
    m.topic = "lanes/v1/" + config_.site + "/gw/health";
    m.payload = p.dump();
    // Expires after two intervals: a stale report is no report.
    m.expiry_s = static_cast<std::uint32_t>(2 * interval_s);
    link_->publish(m, nullptr);
}

void Gateway::housekeeping() {
    auto last_health = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // An early wake-up, from reload() or spurious, only means an extra pass. The settings are
        // copied under the lock, which is then released because publishStates() and
        // publishHealth() take it themselves.
        wake_.wait_for(lock, std::chrono::seconds(1));
        if (stopping_) break;
        const auto interval = std::chrono::seconds(config_.health_interval_s);
        const std::int64_t max_age_s = config_.queue.max_age_s;
        lock.unlock();
        if (const std::int64_t n = queue_.expire(nowMs()); n > 0)
            LOG_WARN("queue: dropped " << n << " event(s) older than " << max_age_s << " s");
        if (link_->connected()) {
            publishStates(false);
            // last_health stands still while the broker is away, so a report that fell due in that
            // time goes out on the first pass after the link returns.
            if (std::chrono::steady_clock::now() >= last_health + interval) {
                publishHealth();
                last_health = std::chrono::steady_clock::now();
            }
        }
        lock.lock();
    }
}

}  // namespace lanegw
