// The store-and-forward queue of events: SQLite in WAL mode. An event is in
// the queue once append() returns, and leaves it when the broker has
// acknowledged it (remove) or when the limits drop it.
#ifndef LANEGW_EVENT_QUEUE_H
#define LANEGW_EVENT_QUEUE_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lanegw {

/// Drop classes, lowest first: under pressure the oldest event of the lowest
/// class present goes first.
enum EventClass : int { kClassStatus = 0, kClassEvent = 1, kClassRecord = 2, kClassCount = 3 };
const char* className(int cls);

struct QueuedEvent {
    std::int64_t id = 0;  // queue position, increasing with every append
    std::string topic;
    std::string payload;
    std::int64_t ts = 0;  // ms since the epoch
};

struct QueueStats {
    std::int64_t depth = 0;
    std::int64_t bytes = 0;
    std::int64_t oldest_ts = 0;  // 0 when empty
    std::array<std::int64_t, kClassCount> dropped_full{};
    std::array<std::int64_t, kClassCount> dropped_age{};
};

struct QueueLimits {
    std::int64_t max_bytes = 256LL * 1024 * 1024;
    std::int64_t max_age_ms = 7LL * 24 * 3600 * 1000;
};

class EventQueue {
  public:
    EventQueue() = default;
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    /// Opens (or creates) the queue file. full_sync: synchronous FULL, which
    /// also survives a power cut; otherwise NORMAL, which survives a crash.
    bool open(const std::string& path, bool full_sync, QueueLimits limits, std::string& error);
    void close();

    /// Gives the event the device's next sequence number, builds its payload
    /// with it and commits it; returns only after the commit. Then applies the
    /// limits. now_ms is also the event's time. False on a storage failure.
    bool append(const std::string& device, int cls, std::int64_t now_ms, const std::string& topic,
                const std::function<std::string(std::int64_t seq)>& payload);
    /// Up to limit events with from <= id < below, oldest first.
    std::vector<QueuedEvent> fetch(std::int64_t from, std::int64_t below, std::size_t limit);
    /// Removes acknowledged events (ids no longer present are ignored).
    void remove(const std::vector<std::int64_t>& ids);
    /// Drops events older than the age limit; returns how many.
    std::int64_t expire(std::int64_t now_ms);
    /// New limits, applied from the next append (bytes) and expire (age) on.
    void setLimits(QueueLimits limits);
    /// The id the next append will get.
    std::int64_t nextId();
    QueueStats stats();

  private:
    bool exec(const char* sql);
    bool prepare();
    void dropForSpace(std::int64_t keep_id);
    /// Writes the last seq of devices whose events left in this transaction.
    bool keepSeqs();
    void dropRow(std::int64_t id, std::array<std::int64_t, kClassCount>& counter);
    void loadTotals();

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* set_seq_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
    sqlite3_stmt* fetch_ = nullptr;
    sqlite3_stmt* oldest_of_class_ = nullptr;
    sqlite3_stmt* oldest_ = nullptr;
    QueueLimits limits_;
    std::int64_t last_id_ = 0;
    std::map<std::string, std::int64_t> seqs_;
    std::map<std::string, std::int64_t> gone_seqs_;
    std::array<std::int64_t, kClassCount> count_{};
    std::array<std::int64_t, kClassCount> bytes_{};
    std::array<std::int64_t, kClassCount> dropped_full_{};
    std::array<std::int64_t, kClassCount> dropped_age_{};
};

}  // namespace lanegw

#endif  // LANEGW_EVENT_QUEUE_H
