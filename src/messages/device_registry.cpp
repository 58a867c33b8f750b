#include "messages/device_registry.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

void appendText(std::string& out, const std::string& text) {
    const auto len = static_cast<uint32_t>(text.size());
    out.append(reinterpret_cast<const char*>(&len), sizeof len);
    out += text;
}

}  // namespace

DeviceRegistry::StoredDevice DeviceRegistry::pack(const comRegData& record,
                                                  const std::string& address, uint16_t link_id) {
    StoredDevice stored;
    stored.device_id = record.deviceId;
    stored.parent_id = record.parentId;
    stored.type = record.type;
    stored.link_id = link_id;
    std::string& t = stored.texts;
    t.reserve(7 * sizeof(uint32_t) + record.deviceIp.size() + record.netMask.size() +
              record.gatewayIp.size() + record.masterIp.size() + record.cpuId.size() +
              record.model.size() + address.size());
    for (const std::string* text : {&record.deviceIp, &record.netMask, &record.gatewayIp,
                                    &record.masterIp, &record.cpuId, &record.model, &address}) {
        appendText(t, *text);
    }
    return stored;
}

std::string_view DeviceRegistry::textView(const StoredDevice& stored, Text which) {
    std::size_t at = 0;
    for (int i = 0;; ++i) {
        uint32_t len = 0;
        std::memcpy(&len, stored.texts.data() + at, sizeof len);
        at += sizeof len;
        if (i == which) return std::string_view(stored.texts).substr(at, len);
        at += len;
    }
}

std::string DeviceRegistry::textOf(const StoredDevice& stored, Text which) {
    return std::string(textView(stored, which));
}

RegistryEntry DeviceRegistry::unpack(const StoredDevice& stored) {
    RegistryEntry entry;
    comRegData& r = entry.record;
    r.deviceId = stored.device_id;
    r.parentId = stored.parent_id;
    r.type = stored.type;
    r.deviceIp = textOf(stored, kDeviceIp);
    r.netMask = textOf(stored, kNetMask);
    r.gatewayIp = textOf(stored, kGatewayIp);
    r.masterIp = textOf(stored, kMasterIp);
    r.cpuId = textOf(stored, kCpuId);
    r.model = textOf(stored, kModel);
    entry.address = textOf(stored, kAddress);
    entry.link_id = stored.link_id;
    return entry;
}

std::string DeviceRegistry::commandAddress(int32_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    return it != devices_.end() ? textOf(it->second, kAddress) : std::string();
}

std::optional<RegistryEntry> DeviceRegistry::find(int32_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it == devices_.end()) return std::nullopt;
    return unpack(it->second);
}

std::optional<std::string> DeviceRegistry::update(const comRegData& record,
                                                  const std::string& address, uint16_t link_id,
                                                  RegisteredBy how) {
    const auto key = static_cast<int32_t>(record.deviceId);
    // Built before the lock: packing allocates.
    StoredDevice stored = pack(record, address, link_id);
    stored.activity.registered_by = how;
    stored.activity.registered_ms = nowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it != devices_.end()) {
        std::string held_by = textOf(it->second, kAddress);
        if (!held_by.empty() && held_by != address) {
            auto held = open_links_.find(held_by);
            if (held != open_links_.end() && held->second.count > 0) return held_by;
        }
        Activity& kept = stored.activity;
        const Activity& old = it->second.activity;
        kept.last_message_ms = old.last_message_ms;
        kept.requests = old.requests;
        kept.acknowledgements = old.acknowledgements;
        kept.commands = old.commands;
        it->second = std::move(stored);
        return std::nullopt;
    }
    devices_.emplace(key, std::move(stored));
    return std::nullopt;
}

void DeviceRegistry::noteRequest(int32_t key, int64_t now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it == devices_.end()) return;
    ++it->second.activity.requests;
    it->second.activity.last_message_ms = now_ms;
}

void DeviceRegistry::noteAcknowledgement(int32_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it != devices_.end()) ++it->second.activity.acknowledgements;
}

void DeviceRegistry::noteCommandResult(int32_t key, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it == devices_.end()) return;
    auto& counts = it->second.activity.commands;
    const auto at = std::lower_bound(
        counts.begin(), counts.end(), result,
        [](const std::pair<int32_t, uint64_t>& c, int code) { return c.first < code; });
    if (at != counts.end() && at->first == result) {
        ++at->second;
    } else {
        counts.insert(at, {result, 1});
    }
}

std::vector<LaneView> DeviceRegistry::lanes() {
    std::vector<LaneView> out;
    std::lock_guard<std::mutex> lock(mutex_);
    out.reserve(devices_.size());
    for (const auto& [key, stored] : devices_) {
        LaneView lane;
        const Activity& a = stored.activity;
        lane.device_id = stored.device_id;
        lane.address = textOf(stored, kAddress);
        lane.registered_by = a.registered_by;
        auto open = open_links_.find(lane.address);
        lane.link_open = open != open_links_.end() && open->second.count > 0;
        if (lane.link_open) {
            lane.since_ms = open->second.opened_ms;
        } else {
            lane.since_ms = a.link_closed_ms != 0 ? a.link_closed_ms : a.registered_ms;
        }
        lane.last_message_ms = a.last_message_ms;
        lane.requests = a.requests;
        lane.acknowledgements = a.acknowledgements;
        lane.commands.insert(a.commands.begin(), a.commands.end());
        out.push_back(std::move(lane));
    }
    return out;
}

void DeviceRegistry::linkOpened(const std::string& address) {
    const int64_t now = nowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    OpenLinks& links = open_links_[address];
    if (links.count++ == 0) links.opened_ms = now;
}

void DeviceRegistry::linkClosed(const std::string& address) {
    const int64_t now = nowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_links_.find(address);
    if (it == open_links_.end()) return;
    if (--it->second.count > 0) return;
    open_links_.erase(it);
    // The devices of the address show since when they are off-line; a lot
    // has a few hundred devices, so one pass is short.
    for (auto& entry : devices_) {
        if (textView(entry.second, kAddress) == address) entry.second.activity.link_closed_ms = now;
    }
}

int DeviceRegistry::openLinks(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_links_.find(address);
    return it != open_links_.end() ? it->second.count : 0;
}

void DeviceRegistry::clearOpenLinks() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_links_.clear();
}

std::size_t DeviceRegistry::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_.size();
}

void DeviceRegistry::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.clear();
}

int64_t DeviceRegistry::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
