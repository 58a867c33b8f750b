// Relay of maintenance-tool messages to the device named in their header. The
// worker sends a relayed message on the device's link and goes on; the
// device's answer completes the relay on the link thread and goes back on the
// tool's own link, and a relay that no answer reaches is dropped when its
// time is up.
#ifndef VIVAVEVADAZID_MESSAGES_TOOL_RELAY_H
#define VIVAVEVADAZID_MESSAGES_TOOL_RELAY_H

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "common/log_base_impl.h"
#include "link/msg_content.h"
#include "link/outbound.h"
#include "messages/device_registry.h"

class ToolRelay {
  public:
    using Clock = std::chrono::steady_clock;

    /// How long a relay waits for the device's answer.
    static constexpr std::chrono::seconds kTimeout{15};
    /// Most relays that may wait at once.
    static constexpr std::size_t kMaxInFlight = 1024;

    ToolRelay(DeviceRegistry& registry, Outbound& outbound, const LogSlot& logger)
        : registry_(registry), outbound_(outbound), logger_(logger) {}

    /// Forwards a tool message to the device it names, and its answer back.
    void relayToolMessage(const MsgContent& msg, const char* device_id);

    /// The worker's timed work: ends the relays whose time is up (the tool
    /// receives nothing for them) and says when the next one is due.
    std::optional<Clock::time_point> tick(Clock::time_point now);

    /// Starts the clock of a relay; false when kMaxInFlight relays wait already.
    bool track(const MsgContext& key, Clock::time_point deadline);
    /// A relay that was answered or ended otherwise.
    void finish(const MsgContext& key);
    std::optional<Clock::time_point> nextDeadline();
    std::size_t inFlight();

  private:
    DeviceRegistry& registry_;
    Outbound& outbound_;
    const LogSlot& logger_;
    std::mutex mutex_;
    std::map<MsgContext, Clock::time_point> by_key_;
    std::multimap<Clock::time_point, MsgContext> by_deadline_;
    std::atomic<std::size_t> in_flight_{0};  // by_key_.size(), read without the lock
};

#endif  // VIVAVEVADAZID_MESSAGES_TOOL_RELAY_H
