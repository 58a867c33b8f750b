/*
 * Writes events as text or JSON lines, counts them by kind and lets threads wait for a condition.
 * emit() and notify() both raise generation_ under the mutex and then wake the waiters, and
 * waitUntil() uses that number to tell whether anything happened since its last check.
 */
#include "lanesim/event_log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/time_of_day.h"

namespace lanesim {

std::string timeOfDay() {
    return tools_common::timeOfDay();
}

void EventLog::emit(const Event& e) {
    std::string line;
    // Without an output no line is formed, but the event still counts and wakes waiters.
    if (out_ != nullptr) {
        if (json_) {
            nlohmann::json j = e.fields;
            // Set after copying the fields, so these five win over extra members of the same name.
            j["time"] = timeOfDay();
            j["device"] = e.device_id;
            j["ip"] = e.ip;
            j["event"] = e.kind;
            j["text"] = e.text;
            // Invalid UTF-8, such as a character cut in half by clipping, is replaced; the default
            // handler would throw.
            line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } else {
            char head[96];
            // snprintf() cuts an overlong head at 95 characters; the text is appended separately
            // and stays whole.
            std::snprintf(head, sizeof head, "%s %-6s %-11s %-13s ", timeOfDay().c_str(),
                          e.device_id == 0 ? "sim" : std::to_string(e.device_id).c_str(),
                          e.ip.c_str(), e.kind.c_str());
            line = head + e.text;
        }
    }
    {
        // Writing under the lock keeps lines of different threads from mixing.
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[e.kind];
        ++generation_;
        if (out_ != nullptr) {
            *out_ << line << '\n';
            out_->flush();
        }
    }
    changed_.notify_all();
}

int EventLog::count(const std::string& kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = counts_.find(kind);
    return it == counts_.end() ? 0 : it->second;
}

std::map<std::string, int> EventLog::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

bool EventLog::waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Read before pred() runs: an event arriving between the check and the wait changes
            // the number, so the wait ends at once.
            seen = generation_;
        }
        if (pred()) return true;  // evaluated without the lock: pred may read device state
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        // Waiting at most 20 ms at a time has pred() checked again even if its state changed
        // without a notification.
        changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(20)),
                            [&] { return generation_ != seen; });
    }
}

// Wakes waiters without counting an event. The raised number is needed, since a bare wake-up would
// fail the wait's condition.
void EventLog::notify() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
    }
    changed_.notify_all();
}

}  // namespace lanesim
