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

    static std::size_t pendingCount() { return sdk().pending_.size(); }
    static bool hasPending(uint16_t cmd, uint32_t session_id) {
        return sdk().pending_.contains(cmd, session_id);
    }
    static std::optional<comRegData> record(int key) {
        auto entry = sdk().registry_.find(key);
        if (!entry) return std::nullopt;
        return entry->record;
    }
    static std::optional<RegistryEntry> entry(int key) { return sdk().registry_.find(key); }
    static std::size_t registrySize() { return sdk().registry_.size(); }
    static void clearRegistry() { sdk().registry_.clear(); }
    /// Waits until every notification queued so far has been delivered.
    static void drainNotifications() { sdk().notifications_.drain(); }
    static uint16_t udpSocketId() { return sdk().udp_socket_id_; }
    static uint32_t nextSessionId() { return sdk().session_id_.load(); }
    static void setNextSessionId(uint32_t id) { sdk().session_id_.store(id); }
    static bool hasLogger() { return sdk().logger_.load() != nullptr; }
    static bool initialised() { return sdk().init_flag_.load(); }
};

#endif  // SDK_TESTS_FAKES_SDK_TEST_ACCESS_H
