// Registry of known devices and the admission of commands.
#include "core/VIVavevadaZID.h"
#include "messages/device_id.h"

std::string SDKManager::getIp(const char* device_id) {
    if (device_id == nullptr) return std::string();
    const int key = deviceKeyFromText(device_id);
    std::lock_guard<std::mutex> lock(device_mutex_);
    auto it = device_id_ip_map_.find(key);
    return it != device_id_ip_map_.end() ? it->second.deviceIp : std::string();
}

int SDKManager::RunJudgement(const char* device_id, std::string& ip) {
    if (!init_flag_.load()) return SDK_ERR_NOT_INITIALISED;
    ip = getIp(device_id);
    return ip.empty() ? SDK_ERR_UNKNOWN_DEVICE : SDK_OK;
}

void SDKManager::updateDeviceRecord(const comRegData& record) {
    const int key = static_cast<int>(static_cast<int32_t>(record.deviceId));
    std::lock_guard<std::mutex> lock(device_mutex_);
    device_id_ip_map_[key] = record;
}
