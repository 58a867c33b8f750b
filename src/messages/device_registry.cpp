#include "messages/device_registry.h"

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

std::string DeviceRegistry::textOf(const StoredDevice& stored, Text which) {
    std::size_t at = 0;
    for (int i = 0;; ++i) {
        uint32_t len = 0;
        std::memcpy(&len, stored.texts.data() + at, sizeof len);
        at += sizeof len;
        if (i == which) return stored.texts.substr(at, len);
        at += len;
    }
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
                                                  const std::string& address, uint16_t link_id) {
    const auto key = static_cast<int32_t>(record.deviceId);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it != devices_.end()) {
        std::string held_by = textOf(it->second, kAddress);
        if (!held_by.empty() && held_by != address) {
            auto held = open_links_.find(held_by);
            if (held != open_links_.end() && held->second > 0) return held_by;
        }
    }
    devices_[key] = pack(record, address, link_id);
    return std::nullopt;
}

void DeviceRegistry::linkOpened(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++open_links_[address];
}

void DeviceRegistry::linkClosed(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_links_.find(address);
    if (it == open_links_.end()) return;
    if (--it->second <= 0) open_links_.erase(it);
}

int DeviceRegistry::openLinks(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_links_.find(address);
    return it != open_links_.end() ? it->second : 0;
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
