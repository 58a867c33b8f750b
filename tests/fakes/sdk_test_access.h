// White-box access to SDKManager's state for the unit tests.
#ifndef SDK_TESTS_FAKES_SDK_TEST_ACCESS_H
#define SDK_TESTS_FAKES_SDK_TEST_ACCESS_H

#include <mutex>
#include <optional>
#include <vector>

#include "core/VIVavevadaZID.h"

class SDKManagerTestAccess {
  public:
    static SDKManager& sdk() { return *SDKManager::getSDKManagerInstance(); }

    static std::size_t pendingCount() {
        std::lock_guard<std::mutex> lock(sdk().msg_mutex_);
        return sdk().msg_record_map_.size();
    }
    static bool hasPending(uint16_t cmd, uint32_t session_id) {
        std::lock_guard<std::mutex> lock(sdk().msg_mutex_);
        return sdk().msg_record_map_.count(MsgContext{cmd, session_id}) != 0;
    }
    static std::optional<comRegData> record(int key) {
        std::lock_guard<std::mutex> lock(sdk().device_mutex_);
        auto it = sdk().device_id_ip_map_.find(key);
        if (it == sdk().device_id_ip_map_.end()) return std::nullopt;
        return it->second;
    }
    static std::size_t registrySize() {
        std::lock_guard<std::mutex> lock(sdk().device_mutex_);
        return sdk().device_id_ip_map_.size();
    }
    static void clearRegistry() {
        std::lock_guard<std::mutex> lock(sdk().device_mutex_);
        sdk().device_id_ip_map_.clear();
    }
    static std::vector<DevsType> devFoundList() {
        std::lock_guard<std::mutex> lock(sdk().dev_found_mutex_);
        return sdk().dev_found_list_;
    }
    static uint16_t udpSocketId() { return sdk().udp_socket_id_; }
    static uint32_t nextSessionId() {
        std::lock_guard<std::mutex> lock(sdk().session_mutex_);
        return sdk().session_id_;
    }
    static void setNextSessionId(uint32_t id) {
        std::lock_guard<std::mutex> lock(sdk().session_mutex_);
        sdk().session_id_ = id;
    }
    static bool hasLogger() { return sdk().logger_.load() != nullptr; }
    static bool initialised() { return sdk().init_flag_.load(); }
};

#endif  // SDK_TESTS_FAKES_SDK_TEST_ACCESS_H
