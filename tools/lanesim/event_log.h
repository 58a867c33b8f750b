// The simulator's record of what happens: one event per line on an output
// stream (text or JSON lines), counters for the summary, and a condition that
// tests and the scenario runner can wait on.
#ifndef LANESIM_EVENT_LOG_H
#define LANESIM_EVENT_LOG_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace lanesim {

/// One thing that happened at a simulated device.
struct Event {
    uint32_t device_id = 0;  // 0: the simulator itself
    std::string ip;
    std::string kind;  // e.g. "connected", "sent", "ack", "command", "fault"
    std::string text;
    nlohmann::json fields = nlohmann::json::object();  // extra members of the JSON line
};

/// Thread-safe event sink. Writing to the stream is optional.
class EventLog {
  public:
    /// out may be null (no output); json selects JSON lines.
    explicit EventLog(std::ostream* out = nullptr, bool json = false) : out_(out), json_(json) {}

    /// Records and prints one event and wakes every waiter.
    void emit(const Event& e);

    /// How many events of this kind were emitted.
    int count(const std::string& kind) const;
    std::map<std::string, int> counts() const;

    /// Waits until pred() is true, re-evaluating it after every event and at
    /// least every 20 ms; false when the time-out passes first.
    bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

    /// Wakes waiters without an event (state changed elsewhere).
    void notify();

  private:
    std::ostream* out_;
    bool json_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> counts_;
    uint64_t generation_ = 0;
};

/// Local wall-clock time with milliseconds, "HH:MM:SS.mmm".
std::string timeOfDay();

}  // namespace lanesim

#endif  // LANESIM_EVENT_LOG_H
