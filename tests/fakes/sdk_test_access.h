// White-box access to SDKManager's components for the unit tests.
#ifndef SDK_TESTS_FAKES_SDK_TEST_ACCESS_H
#define SDK_TESTS_FAKES_SDK_TEST_ACCESS_H

#include <mutex>
#include <optional>
#include <vector>

#include "core/VIVavevadaZID.h"

// Reaches the components of the one SDKManager instance for tests. Functions returning a reference
// expose the live component, so changes made through it act on the running SDK; those returning a
// count, flag or optional give the state at the moment of the call, which other threads may change
// right after.
class SDKManagerTestAccess {
  public:
    static SDKManager& sdk() { return *SDKManager::getSDKManagerInstance(); }

    static std::size_t pendingCount() { return sdk().pending_.size(); }
    // A pending request is identified by command code and session id together, so both must match.
    static bool hasPending(uint16_t cmd, uint32_t session_id) {
        return sdk().pending_.contains(cmd, session_id);
    }
    // Returns a copy of the record part alone, or nullopt if the key is not registered; entry()
    // gives the whole registry entry.
    static std::optional<comRegData> record(int key) {
        auto entry = sdk().registry_.find(key);
        if (!entry) return std::nullopt;
        return entry->record;
    }
    static std::optional<RegistryEntry> entry(int key) { return sdk().registry_.find(key); }
    static std::size_t registrySize() { return sdk().registry_.size(); }
    static void clearRegistry() { sdk().registry_.clear(); }
    static DeviceRegistry& registry() { return sdk().registry_; }
    static PendingRequests& pending() { return sdk().pending_; }
    static CMsgIssue& inbound() { return sdk().inbound_.queue(); }
    static FoundDevices& foundDevices() { return sdk().search_.foundDevices(); }
    static ToolRelay& toolRelay() { return sdk().tool_relay_; }
    static NotificationThread& notifications() { return sdk().notifications_; }
    static ReceivePath& receivePath() { return sdk().receive_; }
    /// Waits until every notification queued so far has been delivered.
    static void drainNotifications() { sdk().notifications_.drain(); }
    static uint16_t udpSocketId() { return sdk().transport_.udpSocketId(); }
    // Only reads the counter, so looking at it does not use up an id. setNextSessionId stores into
    // the same atomic.
    static uint32_t nextSessionId() { return sdk().outbound_.session_id_.load(); }
    static void setNextSessionId(uint32_t id) { sdk().outbound_.session_id_.store(id); }
    static bool hasLogger() { return sdk().logging_.logger() != nullptr; }
    static const LogBaseImpl* logger() { return sdk().logging_.logger(); }
    static bool initialised() { return sdk().run_.initialised(); }
    // Flips the flag alone: nothing is started or stopped, unlike a call of SDK_Init or SDK_Exit.
    static void setInitialised(bool on) { sdk().run_.init_flag_.store(on); }
    /// Enters a device as a registration on link_id from address would.
    static Enrolment enrol(const comRegData& record, const std::string& address, uint16_t link_id) {
        return sdk().registry_.enrol(record, address, link_id, RegisteredBy::kRegistration);
    }
};

#endif  // SDK_TESTS_FAKES_SDK_TEST_ACCESS_H
