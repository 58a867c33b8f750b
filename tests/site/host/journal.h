// Everything the SDK tells the site's host application, with the time it
// came, for scenarios to wait on and to measure.
#ifndef SITE_HOST_JOURNAL_H
#define SITE_HOST_JOURNAL_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace site {

using Clock = std::chrono::steady_clock;

/// A link opened (status 1) or closed (0).
struct Connection {
    Clock::time_point at;
    int status = 0;
    uint16_t socket = 0;
    std::string ip;
    int port = 0;
};

/// A registration (state 0) or login (state 1) report.
struct Contact {
    Clock::time_point at;
    uint32_t device = 0;
    int state = 0;
    std::string device_ip;  // as the report names it
};

/// A device found by the LAN search.
struct Found {
    Clock::time_point at;
    nlohmann::json data;
};

/// A business callback: which one, the device and its text.
struct Business {
    Clock::time_point at;
    std::string kind;  // "status", "event", "in", ...
    uint32_t device = 0;
    std::string text;
};

/// A line of the SDK's log.
struct LogLine {
    Clock::time_point at;
    int level = 0;
    std::string text;
};

/// What has come so far.
struct Record {
    std::vector<Connection> connections;
    std::vector<Contact> contacts;
    std::vector<Found> found;
    std::vector<Business> business;
    std::vector<LogLine> log;
};

/// The one journal of the process; the SDK's callbacks write into it.
class Journal {
  public:
    static Journal& get();

    void add(Connection c);
    void add(Contact c);
    void add(Found f);
    void add(Business b);
    void add(LogLine l);

    /// Waits until pred(record) holds, at most timeout; pred runs under the lock.
    bool waitFor(const std::function<bool(const Record&)>& pred, std::chrono::milliseconds timeout);
    /// Runs f(record) under the lock and returns its result.
    template <class F>
    auto read(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(static_cast<const Record&>(record_));
    }

  private:
    template <class T>
    void push(std::vector<T>& into, T item);

    std::mutex mutex_;
    std::condition_variable changed_;
    Record record_;
};

}  // namespace site

#endif  // SITE_HOST_JOURNAL_H
