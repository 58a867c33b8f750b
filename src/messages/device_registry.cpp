#include "messages/device_registry.h"

#include "common/device_id.h"
#include "sdk_api_export.h"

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

std::string DeviceRegistry::getIp(const char* device_id) {
    if (device_id == nullptr) return std::string();
    const int32_t key = deviceKeyFromText(device_id);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    return it != devices_.end() ? textOf(it->second, kAddress) : std::string();
}

bool DeviceRegistry::route(const char* device_id, DeviceRoute& route) {
    route = DeviceRoute{};
    if (device_id == nullptr) return false;
    const int32_t key = deviceKeyFromText(device_id);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it == devices_.end()) return false;
    route.link = it->second.link_id;
    route.ip = textOf(it->second, kAddress);
    return true;
}

int DeviceRegistry::RunJudgement(const char* device_id, DeviceRoute& route) {
    if (!run_.initialised()) return SDK_ERR_NOT_INITIALISED;
    return this->route(device_id, route) ? SDK_OK : SDK_ERR_UNKNOWN_DEVICE;
}

std::optional<RegistryEntry> DeviceRegistry::find(int32_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it == devices_.end()) return std::nullopt;
    return unpack(it->second);
}

void DeviceRegistry::unbindLocked(int32_t key, uint16_t link_id) {
    auto link = open_links_.find(link_id);
    if (link == open_links_.end()) return;
    auto& devices = link->second.devices;
    devices.erase(std::remove(devices.begin(), devices.end(), key), devices.end());
}

Enrolment DeviceRegistry::enrol(const comRegData& record, const std::string& address,
                                uint16_t link_id, RegisteredBy how) {
    const auto key = static_cast<int32_t>(record.deviceId);
    // Built before the lock: packing allocates.
    StoredDevice stored = pack(record, address, link_id);
    stored.activity.registered_by = how;
    stored.activity.registered_ms = nowMs();
    Enrolment result;
    std::lock_guard<std::mutex> lock(mutex_);
    // A link that closed before its request was handled binds nothing: its id
    // may already be another device's.
    auto link = open_links_.find(link_id);
    if (link == open_links_.end()) stored.link_id = kNoLink;
    auto it = devices_.find(key);
    if (it != devices_.end()) {
        StoredDevice& held = it->second;
        if (held.link_id != kNoLink && held.link_id != link_id) {
            // Its link is still open (a closed one is unbound at once).
            if (textView(held, kAddress) != address) {
                result.outcome = Enrolment::kRefused;
                result.holder = textOf(held, kAddress);
                return result;
            }
            if (link_id == kNoLink) {
                // A datagram from the device leaves it on its link.
                stored.link_id = held.link_id;
                link = open_links_.find(held.link_id);
            } else {
                // The device restarted before its old link timed out.
                result.outcome = Enrolment::kTakenOver;
                result.old_link = held.link_id;
                unbindLocked(key, held.link_id);
            }
        }
        Activity& kept = stored.activity;
        const Activity& old = held.activity;
        kept.last_message_ms = old.last_message_ms;
        kept.requests = old.requests;
        kept.acknowledgements = old.acknowledgements;
        kept.commands = old.commands;
        held = std::move(stored);
    } else {
        if (devices_.size() >= kMaxDevices) {
            result.outcome = Enrolment::kFull;
            return result;
        }
        it = devices_.emplace(key, std::move(stored)).first;
    }
    if (it->second.link_id != kNoLink) {
        auto& devices = link->second.devices;
        if (std::find(devices.begin(), devices.end(), key) == devices.end()) devices.push_back(key);
    }
    return result;
}

void DeviceRegistry::noteRequest(int32_t key, int64_t now_ms, unsigned acknowledgements) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it == devices_.end()) return;
    ++it->second.activity.requests;
    it->second.activity.acknowledgements += acknowledgements;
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
        auto open =
            stored.link_id != kNoLink ? open_links_.find(stored.link_id) : open_links_.end();
        lane.link_open = open != open_links_.end();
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

void DeviceRegistry::linkOpened(uint16_t link_id) {
    const int64_t now = nowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    open_links_[link_id] = OpenLink{now, {}};
}

void DeviceRegistry::linkClosed(uint16_t link_id) {
    const int64_t now = nowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    auto link = open_links_.find(link_id);
    if (link == open_links_.end()) return;
    // Its devices have no link until they register or log in again; their id
    // is never sent to, as the link library gives it to another link later.
    for (const int32_t key : link->second.devices) {
        auto it = devices_.find(key);
        if (it == devices_.end() || it->second.link_id != link_id) continue;
        it->second.link_id = kNoLink;
        it->second.activity.link_closed_ms = now;
    }
    open_links_.erase(link);
}

bool DeviceRegistry::linkOpen(uint16_t link_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_links_.count(link_id) != 0;
}

void DeviceRegistry::clearOpenLinks() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_links_.clear();
    for (auto& entry : devices_) entry.second.link_id = kNoLink;
}

std::size_t DeviceRegistry::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_.size();
}

void DeviceRegistry::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.clear();
    for (auto& link : open_links_) link.second.devices.clear();
}

int64_t DeviceRegistry::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
