#include "messages/device_registry.h"

std::string DeviceRegistry::commandAddress(int32_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    return it != devices_.end() ? it->second.address : std::string();
}

std::optional<RegistryEntry> DeviceRegistry::find(int32_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it == devices_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> DeviceRegistry::update(const comRegData& record,
                                                  const std::string& address, uint16_t link_id) {
    const auto key = static_cast<int32_t>(record.deviceId);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it != devices_.end() && !it->second.address.empty() && it->second.address != address) {
        auto held = open_links_.find(it->second.address);
        if (held != open_links_.end() && held->second > 0) return it->second.address;
    }
    RegistryEntry& entry = devices_[key];
    entry.record = record;
    entry.address = address;
    entry.link_id = link_id;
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
