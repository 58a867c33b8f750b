// The deadlines of maintenance-tool messages relayed to devices. The worker
// sends a relayed message and goes on; the device's answer completes the
// relay on the link thread, and a relay that no answer reaches is dropped here
// when its time is up.
#ifndef VIVAVEVADAZID_MESSAGES_TOOL_RELAY_H
#define VIVAVEVADAZID_MESSAGES_TOOL_RELAY_H

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "link/pending_request.h"

class ToolRelay {
  public:
    using Clock = std::chrono::steady_clock;

    /// How long a relay waits for the device's answer.
    static constexpr std::chrono::seconds kTimeout{15};
    /// Most relays that may wait at once.
    static constexpr std::size_t kMaxInFlight = 1024;

    /// Starts the clock of a relay; false when kMaxInFlight relays wait already.
    bool track(const MsgContext& key, Clock::time_point deadline);
    /// A relay that was answered or ended otherwise.
    void finish(const MsgContext& key);
    /// Ends the relays whose time is up; the tool receives nothing for them.
    void expire(PendingRequests& pending, Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline();
    std::size_t inFlight();

  private:
    std::mutex mutex_;
    std::map<MsgContext, Clock::time_point> by_key_;
    std::multimap<Clock::time_point, MsgContext> by_deadline_;
};

#endif  // VIVAVEVADAZID_MESSAGES_TOOL_RELAY_H
