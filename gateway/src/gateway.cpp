#include "gateway.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>

#include "command_table.h"
#include "event_format.h"
#include "log.h"
#include "sdk_api_export.h"

namespace lanegw {

namespace {

using nlohmann::json;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The SDK's callbacks carry no user data: they reach the one gateway of the
// process through this pointer, set before SDK_Init and kept to the end.
std::atomic<Gateway*> g_gateway{nullptr};

std::string text(const char* t, unsigned int n) {
    return t == nullptr ? std::string() : std::string(t, n);
}

template <const char* Kind, int Cls>
void onDeviceText(const char* device, const char* t, unsigned int n) {
    if (Gateway* g = g_gateway.load()) g->deviceEvent(Kind, Cls, device, t, n);
}

constexpr char kAuth[] = "auth";
constexpr char kStatus[] = "status";
constexpr char kEntry[] = "entry";
constexpr char kExit[] = "exit";
constexpr char kPayment[] = "payment";
constexpr char kEvent[] = "event";

void onDiscovery(const char* t, unsigned int n) {
    if (Gateway* g = g_gateway.load()) g->discovery(t, n);
}

void onConnection(int type, int status, unsigned short socket_id, const char* ip, int port) {
    if (Gateway* g = g_gateway.load()) g->connection(type, status, socket_id, ip, port);
}

void onFound(unsigned char* t) {
    if (Gateway* g = g_gateway.load()) g->found(reinterpret_cast<const char*>(t));
}

std::string idText(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    return std::string();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void setEnv(const char* name, const std::string& value) {
    if (!value.empty()) ::setenv(name, value.c_str(), 1);
}

}  // namespace

Gateway::Gateway(Config config) : config_(std::move(config)) {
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

std::string Gateway::nextEventId() {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08llx",
                  static_cast<unsigned long long>(event_counter_.fetch_add(1) + 1));
    return instance_ + "-" + buf;
}

bool Gateway::start(std::string& error) {
    QueueLimits limits;
    limits.max_bytes = config_.queue.max_bytes;
    limits.max_age_ms = config_.queue.max_age_s * 1000;
    if (!queue_.open(config_.queue.path, config_.queue.synchronous == "full", limits, error))
        return false;
    const QueueStats st = queue_.stats();
    LOG_INFO("queue: " << config_.queue.path << " holds " << st.depth << " event(s), " << st.bytes
                       << " bytes");
    if (config_.metrics_port != 0 &&
        !metrics_.serve(
            config_.metrics_address, config_.metrics_port, [this] { return figures(); },
            [this] { return link_ && link_->connected(); }, error))
        return false;

    const std::string state_topic = "lanes/v1/" + config_.site + "/gw/state";
    const std::string will =
        json{{"state", "offline"}, {"site", config_.site}, {"reason", "lost"}}.dump();
    link_ = std::make_unique<MqttLink>(config_.broker, state_topic, will);
    publisher_ = std::make_unique<Publisher>(queue_, *link_, config_.broker.max_inflight);
    router_ = std::make_unique<CommandRouter>(
        config_.site, config_.commands,
        [this](const OutboundMessage& m) { link_->publish(m, nullptr); },
        [this](const std::string& name, int code, double ms) { commandDone(name, code, ms); },
        nowMs);
    MqttLink::Handlers h;
    h.connected = [this] { brokerUp(); };
    h.disconnected = [this] { publisher_->disconnected(); };
    h.message = [this](const InboundMessage& m) { router_->handle(m); };
    publisher_->start();
    if (!link_->start(std::move(h), error)) return false;

    if (config_.sdk.port_offset != 0)
        ::setenv("ZIRU_PORT_OFFSET", std::to_string(config_.sdk.port_offset).c_str(), 1);
    setEnv("ZIRU_BIND_ADDRESS", config_.sdk.bind_address);
    setEnv("ZIRU_UDP_TARGET", config_.sdk.udp_target);
    setEnv("VIVAVEVADAZID_LOG_DIR", config_.sdk.log_dir);
    g_gateway = this;
    SetConnectionNotifyCallback(onConnection);
    SetDevFoundCallback(onFound);
    const int rc = SDK_Init(onDiscovery, onDeviceText<kAuth, kClassRecord>,
                            onDeviceText<kStatus, kClassStatus>, onDeviceText<kEntry, kClassRecord>,
                            onDeviceText<kExit, kClassRecord>, onDeviceText<kPayment, kClassRecord>,
                            onDeviceText<kEvent, kClassEvent>, config_.sdk.enable_udp);
    if (rc != SDK_OK) {
        error = std::string("the SDK did not start: ") + sdkCodeName(rc) + " (" +
                SDK_ErrorText(rc) + ")";
        return false;
    }
    sdk_started_ = true;
    LOG_INFO("SDK " << SDK_GetVersion() << " started; site " << config_.site);
    housekeeping_ = std::thread([this] { housekeeping(); });
    return true;
}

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
    if (publisher_ && link_ && link_->connected()) {
        const bool empty = publisher_->drain(std::chrono::seconds(config_.shutdown_flush_s));
        const QueueStats st = queue_.stats();
        LOG_INFO("shutdown: " << (empty ? "queue flushed" : "queue not flushed in time") << ", "
                              << st.depth << " event(s) stay queued");
        publishStates(true);
        publishGatewayState(false);
    }
    if (publisher_) publisher_->stop();
    if (link_) link_->stop(std::chrono::milliseconds(2000));
    metrics_.stop();
    queue_.close();
}

void Gateway::store(const std::string& device, const char* kind, int cls, const std::string& data) {
    const std::int64_t ts = nowMs();
    const std::string id = nextEventId();
    const std::string topic = eventTopic(config_.site, device, kind);
    const bool ok = queue_.append(device, cls, ts, topic, [&](std::int64_t seq) {
        return eventPayload(config_.site, device, kind, ts, seq, id, data);
    });
    if (!ok) {
        store_failures_ += 1;
        LOG_ERROR("queue: an event '" << kind << "' of " << device << " could not be stored");
        return;
    }
    metrics_.eventStored(kind);
    publisher_->notify();
}

void Gateway::seen(const std::string& device, const std::string& ip, bool registered) {
    std::lock_guard<std::mutex> lock(mutex_);
    Lane& l = lanes_[device];
    l.last_seen = nowMs();
    if (registered && (!l.registered || !l.connected)) l.dirty = true;
    if (registered) {
        l.registered = true;
        l.connected = true;
    }
    if (!ip.empty()) lane_by_ip_[ip] = device;
}

void Gateway::deviceEvent(const char* kind, int cls, const char* device, const char* t,
                          unsigned int n) {
    const std::string d = topicLevel(device == nullptr ? "" : device);
    store(d, kind, cls, text(t, n));
    seen(d, std::string(), false);
}

void Gateway::discovery(const char* t, unsigned int n) {
    const std::string data = text(t, n);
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

void Gateway::connection(int type, int status, unsigned short socket_id, const char* ip, int port) {
    const std::string peer = ip == nullptr ? "" : ip;
    std::string device = "gw";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = lane_by_ip_.find(peer);
        if (it != lane_by_ip_.end()) {
            device = it->second;
            Lane& l = lanes_[device];
            if (l.connected != (status == 1)) l.dirty = true;
            l.connected = status == 1;
        }
    }
    const json data = {{"type", type},
                       {"status", status == 1 ? "opened" : "closed"},
                       {"socket", socket_id},
                       {"ip", ip == nullptr ? json(nullptr) : json(peer)},
                       {"port", port}};
    store(device, "connection", kClassStatus, data.dump());
}

void Gateway::found(const char* t) {
    const std::string data = t == nullptr ? "null" : t;
    const json j = json::parse(data, nullptr, false);
    std::string device = "gw";
    if (j.is_object())
        if (auto it = j.find("deviceId"); it != j.end() && !idText(*it).empty())
            device = topicLevel(idText(*it));
    store(device, "found", kClassStatus, data);
}

void Gateway::brokerUp() {
    publishGatewayState(true);
    link_->subscribe(router_->filter(), 1);
    publishStates(true);
    publisher_->connected();
}

void Gateway::publishGatewayState(bool online) {
    OutboundMessage m;
    m.topic = "lanes/v1/" + config_.site + "/gw/state";
    m.payload = json{{"state", online ? "online" : "offline"},
                     {"site", config_.site},
                     {"ts", nowMs()},
                     {"version", SDK_GetVersion()},
                     {"reason", online ? "started" : "shutdown"}}
                    .dump();
    m.retained = true;
    link_->publish(m, nullptr);
}

void Gateway::publishStates(bool all) {
    std::vector<std::pair<std::string, Lane>> changed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [device, lane] : lanes_) {
            if (!all && !lane.dirty) continue;
            lane.dirty = false;
            changed.emplace_back(device, lane);
        }
    }
    for (const auto& [device, lane] : changed) {
        OutboundMessage m;
        m.topic = "lanes/v1/" + config_.site + "/" + device + "/state";
        m.payload = json{{"site", config_.site},
                         {"device", device},
                         {"registered", lane.registered},
                         {"connected", lane.connected},
                         {"last_seen", lane.last_seen}}
                        .dump();
        m.retained = true;
        link_->publish(m, nullptr);
    }
}

void Gateway::commandDone(const std::string& name, int code, double ms) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_[name + "/" + codeText(code)] += 1;
        if (latencies_.size() < 100000) latencies_.push_back(ms);
    }
    metrics_.commandDone(ms);
}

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
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [device, lane] : lanes_) {
        f.devices += lane.registered;
        f.devices_connected += lane.registered && lane.connected;
    }
    f.commands = commands_;
    return f;
}

void Gateway::publishHealth() {
    const Figures f = figures();
    std::vector<double> lat;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lat.swap(latencies_);
    }
    json dropped = json::object();
    for (const auto& [k, n] : f.dropped)
        if (n != 0) dropped[k] = n;
    OutboundMessage m;
    m.topic = "lanes/v1/" + config_.site + "/gw/health";
    m.payload = json{{"site", config_.site},
                     {"ts", nowMs()},
                     {"queue",
                      {{"depth", f.queue_depth},
                       {"bytes", f.queue_bytes},
                       {"oldest_age_s", f.oldest_age_s}}},
                     {"dropped", dropped},
                     {"published", f.published},
                     {"replayed", f.replayed},
                     {"refused", f.refused},
                     {"store_failures", f.store_failures},
                     {"reconnects", f.reconnects},
                     {"connect_failures", f.connect_failures},
                     {"devices", f.devices},
                     {"devices_connected", f.devices_connected},
                     {"commands", f.commands},
                     {"command_latency_ms",
                      {{"count", lat.size()},
                       {"p50", percentile(lat, 0.5)},
                       {"p99", percentile(lat, 0.99)}}}}
                    .dump();
    // Expires after two intervals: a stale report is no report.
    m.expiry_s = static_cast<std::uint32_t>(2 * config_.health_interval_s);
    link_->publish(m, nullptr);
}

void Gateway::housekeeping() {
    auto next_health =
        std::chrono::steady_clock::now() + std::chrono::seconds(config_.health_interval_s);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::seconds(1));
        if (stopping_) break;
        lock.unlock();
        if (const std::int64_t n = queue_.expire(nowMs()); n > 0)
            LOG_WARN("queue: dropped " << n << " event(s) older than " << config_.queue.max_age_s
                                       << " s");
        if (link_->connected()) {
            publishStates(false);
            if (std::chrono::steady_clock::now() >= next_health) {
                publishHealth();
                next_health = std::chrono::steady_clock::now() +
                              std::chrono::seconds(config_.health_interval_s);
            }
        }
        lock.lock();
    }
}

}  // namespace lanegw
