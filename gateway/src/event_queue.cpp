/*
 * Keeps events in an SQLite file until they are sent, too old or pushed out by the size limit.
 * append numbers an event per device, stores it and makes room in one transaction; fetch reads in
 * id order without deleting, and remove deletes what the caller names. Deletions go through
 * dropRow, which notes the device's last seq, and keepSeqs must write those notes before the
 * commit. One mutex guards the handle, the prepared statements and the running totals, and open
 * has to succeed before events can be stored.
 */
#include "event_queue.h"

#include <sqlite3.h>

#include <algorithm>

#include "log.h"

namespace lanegw {

namespace {

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS events(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  cls INTEGER NOT NULL,
  ts INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  topic TEXT NOT NULL,
  payload TEXT NOT NULL,
  device TEXT NOT NULL,
  seq INTEGER NOT NULL);
-- No index by class: it would cost every write, and drops (the only reader)
-- are rare; they scan from the oldest event.
DROP INDEX IF EXISTS events_by_class;
-- The last seq of each device lives in its newest queued event; this table
-- keeps it once its events have left the queue (written with their delete).
CREATE TABLE IF NOT EXISTS seqs(device TEXT PRIMARY KEY, seq INTEGER NOT NULL);
)";

/// Resets a statement when it goes out of scope, whatever path is taken.
class Use {
  public:
    explicit Use(sqlite3_stmt* s) : s_(s) {}
    ~Use() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    sqlite3_stmt* operator*() const { return s_; }

  private:
    sqlite3_stmt* s_;
};

// SQLITE_STATIC makes no copy: the string must stay alive and unchanged until the statement is
// reset.
void bindText(sqlite3_stmt* s, int i, const std::string& t) {
    sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
}

// The length is taken from SQLite, so text with embedded zero bytes comes back whole; NULL gives
// an empty string.
std::string columnText(sqlite3_stmt* s, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p == nullptr ? std::string() : std::string(p, sqlite3_column_bytes(s, i));
}

}  // namespace

const char* className(int cls) {
    switch (cls) {
        case kClassStatus:
            return "status";
        case kClassEvent:
            return "event";
        case kClassRecord:
            return "record";
        default:
            return "unknown";
    }
}

EventQueue::~EventQueue() {
    close();
}

bool EventQueue::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    LOG_ERROR("queue: " << (message != nullptr ? message : "error") << " in: " << sql);
    sqlite3_free(message);
    return false;
}

// The order matters: the tables must exist before prepare compiles statements against them, and
// the totals are read last. With WAL, NORMAL can lose the latest commits at a power cut without
// damaging the file, while FULL syncs at each commit.
bool EventQueue::open(const std::string& path, bool full_sync, QueueLimits limits,
                      std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    limits_ = limits;
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails; it holds the message and must
        // still be closed.
        error = "cannot open the queue " + path + ": " + sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    const bool ok = exec("PRAGMA journal_mode=WAL") &&
                    exec(full_sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL") &&
                    exec(kSchema) && prepare();
    if (!ok) {
        error = "cannot set up the queue " + path + ": " + sqlite3_errmsg(db_);
        return false;
    }
    loadTotals();
    return true;
}

// Compiles the statements once for the life of the connection. The LIMIT of 256 in the last one is
// also the batch size that expire tests for, so the two must change together.
bool EventQueue::prepare() {
    auto p = [&](const char* sql, sqlite3_stmt** s) {
        return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, s, nullptr) == SQLITE_OK;
    };
    return p("INSERT INTO events(cls, ts, bytes, topic, payload, device, seq) "
             "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
             &insert_) &&
           p("INSERT INTO seqs(device, seq) VALUES(?1, ?2) "
             "ON CONFLICT(device) DO UPDATE SET seq = max(seq, excluded.seq)",
             &set_seq_) &&
           p("DELETE FROM events WHERE id = ?1 RETURNING cls, bytes, device, seq", &delete_) &&
           p("SELECT id, topic, payload, ts FROM events WHERE id >= ?1 AND id < ?2 ORDER BY id "
             "LIMIT ?3",
             &fetch_) &&
           p("SELECT id FROM events WHERE cls = ?1 AND id <> ?2 ORDER BY id LIMIT 256",
             &oldest_of_class_) &&
           p("SELECT id, ts FROM events ORDER BY id LIMIT 256", &oldest_);
}

void EventQueue::loadTotals() {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "SELECT cls, count(*), total(bytes) FROM events GROUP BY cls", -1, &s,
                       nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        const int cls = sqlite3_column_int(s, 0);
        if (cls < 0 || cls >= kClassCount) continue;
        count_[cls] = sqlite3_column_int64(s, 1);
        // total() yields a floating-point value, hence the read as double.
        bytes_[cls] = static_cast<std::int64_t>(sqlite3_column_double(s, 2));
    }
    sqlite3_finalize(s);
    // A device's last seq is the larger of its row in seqs and its newest queued event. With 7 in
    // seqs and 9 in events, the next append gets 10.
    for (const char* sql :
         {"SELECT device, seq FROM seqs", "SELECT device, max(seq) FROM events GROUP BY device"}) {
        sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::int64_t& seq = seqs_[columnText(s, 0)];
            seq = std::max<std::int64_t>(seq, sqlite3_column_int64(s, 1));
        }
        sqlite3_finalize(s);
    }
    // AUTOINCREMENT keeps its highest id here even when events is empty, so ids are not handed out
    // again after a restart.
    sqlite3_prepare_v2(db_, "SELECT seq FROM sqlite_sequence WHERE name = 'events'", -1, &s,
                       nullptr);
    if (sqlite3_step(s) == SQLITE_ROW) last_id_ = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
}

// Statements are finalized first, since sqlite3_close refuses a connection that still has some. A
// second call finds no handle and returns.
void EventQueue::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr) return;
    for (sqlite3_stmt* s : {insert_, set_seq_, delete_, fetch_, oldest_of_class_, oldest_})
        sqlite3_finalize(s);
    insert_ = set_seq_ = delete_ = fetch_ = oldest_of_class_ = oldest_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
}

// Returns false when the queue is closed, the class is out of range or the write fails. The
// payload callback gets the new seq and runs with the mutex held, so it must not call back into
// the queue.
bool EventQueue::append(const std::string& device, int cls, std::int64_t now_ms,
                        const std::string& topic,
                        const std::function<std::string(std::int64_t)>& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr || cls < 0 || cls >= kClassCount) return false;
    auto it = seqs_.find(device);
    const std::int64_t seq = (it == seqs_.end() ? 0 : it->second) + 1;
    const std::string body = payload(seq);
    // Takes the write lock at once, so waiting for another connection happens here and not halfway
    // through.
    if (!exec("BEGIN IMMEDIATE")) return false;
    bool ok;
    {
        // The inner block resets the insert before the commit, while body is still alive for its
        // binding.
        Use s(insert_);
        sqlite3_bind_int(*s, 1, cls);
        sqlite3_bind_int64(*s, 2, now_ms);
        sqlite3_bind_int64(*s, 3, static_cast<std::int64_t>(body.size()));
        bindText(*s, 4, topic);
        bindText(*s, 5, body);
        bindText(*s, 6, device);
        sqlite3_bind_int64(*s, 7, seq);
        ok = sqlite3_step(*s) == SQLITE_DONE;
    }
    if (!ok) {
        LOG_ERROR("queue: cannot store an event of " << device << ": " << sqlite3_errmsg(db_));
        exec("ROLLBACK");
        return false;
    }
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    count_[cls] += 1;
    bytes_[cls] += static_cast<std::int64_t>(body.size());
    // Runs inside the same transaction, so the new event and the drops that make room for it are
    // committed together.
    dropForSpace(id);
    if (!keepSeqs() || !exec("COMMIT")) {
        exec("ROLLBACK");
        loadTotals();
        return false;
    }
    // Set only after the commit, so an event that could not be stored uses up no number.
    seqs_[device] = seq;
    last_id_ = id;
    return true;
}

// An id that is already gone returns no row and changes nothing, so repeated ids are not counted
// twice. The caller picks the counter that the drop is added to.
void EventQueue::dropRow(std::int64_t id, std::array<std::int64_t, kClassCount>& counter) {
    Use s(delete_);
    sqlite3_bind_int64(*s, 1, id);
    if (sqlite3_step(*s) == SQLITE_ROW) {
        const int cls = sqlite3_column_int(*s, 0);
        if (cls >= 0 && cls < kClassCount) {
            count_[cls] -= 1;
            bytes_[cls] -= sqlite3_column_int64(*s, 1);
            counter[cls] += 1;
        }
        // Without this note a device whose events have all left would start again at 1 after a
        // restart. If 5, 6 and 7 go, 7 is kept.
        std::int64_t& seq = gone_seqs_[columnText(*s, 2)];
        seq = std::max<std::int64_t>(seq, sqlite3_column_int64(*s, 3));
        while (sqlite3_step(*s) == SQLITE_ROW) {
        }
    }
}

// The upsert keeps the larger value, so a stored seq does not go back. The notes are cleared on
// failure too: the caller then rolls back, and the events that carry those numbers stay.
bool EventQueue::keepSeqs() {
    bool ok = true;
    for (const auto& [device, seq] : gone_seqs_) {
        Use s(set_seq_);
        bindText(*s, 1, device);
        sqlite3_bind_int64(*s, 2, seq);
        ok = ok && sqlite3_step(*s) == SQLITE_DONE;
    }
    gone_seqs_.clear();
    return ok;
}

// Drops the oldest events of class 0 first and moves to the next class only while the total is
// still too high. With a limit of 1000, a total of 1200 and events of 100 bytes in class 0, two
// go. The limit counts payload bytes, not the file's size, and the event just stored stays even if
// it alone exceeds it.
void EventQueue::dropForSpace(std::int64_t keep_id) {
    auto total = [&] { return bytes_[0] + bytes_[1] + bytes_[2]; };
    for (int cls = 0; cls < kClassCount && total() > limits_.max_bytes; ++cls) {
        while (total() > limits_.max_bytes && count_[cls] > 0) {
            // Ids are collected first, so that the select is reset before rows are deleted.
            std::vector<std::int64_t> ids;
            {
                Use s(oldest_of_class_);
                sqlite3_bind_int(*s, 1, cls);
                sqlite3_bind_int64(*s, 2, keep_id);
                while (sqlite3_step(*s) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(*s, 0));
            }
            if (ids.empty()) break;  // only the event just stored is left of this class
            for (std::int64_t id : ids) {
                if (total() <= limits_.max_bytes) break;
                dropRow(id, dropped_full_);
            }
        }
    }
}

// The range includes from and excludes below: with rows 5, 7 and 8, fetch(5, 8, 10) returns 5 and
// 7.
std::vector<QueuedEvent> EventQueue::fetch(std::int64_t from, std::int64_t below,
                                           std::size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<QueuedEvent> out;
    if (db_ == nullptr) return out;
    Use s(fetch_);
    sqlite3_bind_int64(*s, 1, from);
    sqlite3_bind_int64(*s, 2, below);
    sqlite3_bind_int64(*s, 3, static_cast<std::int64_t>(limit));
    while (sqlite3_step(*s) == SQLITE_ROW) {
        QueuedEvent e;
        e.id = sqlite3_column_int64(*s, 0);
        e.topic = columnText(*s, 1);
        e.payload = columnText(*s, 2);
        e.ts = sqlite3_column_int64(*s, 3);
        out.push_back(std::move(e));
    }
    return out;
}

void EventQueue::remove(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr || !exec("BEGIN IMMEDIATE")) return;
    // A throwaway counter: these events were delivered, so they must not show up as dropped.
    std::array<std::int64_t, kClassCount> sent{};
    for (std::int64_t id : ids) dropRow(id, sent);
    if (!keepSeqs() || !exec("COMMIT")) {
        exec("ROLLBACK");
        loadTotals();
    }
}

// The scan goes by id and stops at the first event that is young enough, so an older timestamp
// behind it waits. An event exactly at the cutoff stays.
std::int64_t EventQueue::expire(std::int64_t now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr) return 0;
    const std::int64_t cutoff = now_ms - limits_.max_age_ms;
    std::int64_t dropped = 0;
    for (bool more = true; more;) {
        std::vector<std::int64_t> ids;
        {
            Use s(oldest_);
            while (sqlite3_step(*s) == SQLITE_ROW) {
                if (sqlite3_column_int64(*s, 1) >= cutoff) break;
                ids.push_back(sqlite3_column_int64(*s, 0));
            }
        }
        // A full batch means there may be more. For 600 expired events the batches are 256, 256
        // and 88, each in its own transaction, so a later failure keeps the earlier ones.
        more = ids.size() == 256;
        if (ids.empty() || !exec("BEGIN IMMEDIATE")) break;
        for (std::int64_t id : ids) dropRow(id, dropped_age_);
        if (!keepSeqs() || !exec("COMMIT")) {
            exec("ROLLBACK");
            loadTotals();
            break;
        }
        dropped += static_cast<std::int64_t>(ids.size());
    }
    return dropped;
}

// Drops nothing itself: the size limit acts at the next append, the age limit at the next expire.
void EventQueue::setLimits(QueueLimits limits) {
    std::lock_guard<std::mutex> lock(mutex_);
    limits_ = limits;
}

// One past the newest stored event, which suits the exclusive upper bound of fetch.
std::int64_t EventQueue::nextId() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_id_ + 1;
}

QueueStats EventQueue::stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    QueueStats st;
    for (int c = 0; c < kClassCount; ++c) {
        st.depth += count_[c];
        st.bytes += bytes_[c];
    }
    st.dropped_full = dropped_full_;
    st.dropped_age = dropped_age_;
    if (db_ != nullptr && st.depth > 0) {
        // The first row by id gives the time, which need not be the smallest timestamp if the
        // clock was set back.
        Use s(oldest_);
        if (sqlite3_step(*s) == SQLITE_ROW) st.oldest_ts = sqlite3_column_int64(*s, 1);
    }
    return st;
}

}  // namespace lanegw
