// The log backend: one queue of lines and one writer thread that live until the
// process ends.
#ifndef VIVAVEVADAZID_LOG4_BACKEND_H
#define VIVAVEVADAZID_LOG4_BACKEND_H

#include <spdlog/common.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "line_ring.h"
#include "log4/log4_api.h"

namespace log4::detail {

/// Queues lines on the caller's thread (a copy of the text, its time and thread)
/// in a ring of a fixed size that callers fill without a lock; one writer
/// thread decorates them and puts them into the rotating file (or standard
/// error). The writer is woken once per batch, not per line: after a batch it
/// lingers a few milliseconds and takes whatever came meanwhile, and only the
/// first line after it went to sleep, an error line or a ring filling past half
/// signals it.
/// Created once, on first use, and never destroyed: the writer thread, the sinks
/// and the queue stay valid for threads that still log while the process ends.
/// An exit handler waits until the queued lines are on disk.
class Backend {
  public:
    /// The backend, set up on the first call from the environment and the
    /// overrides given so far; null only if it could not be set up at all.
    static Backend* instance() noexcept;
    /// The backend if it has been set up, without setting it up.
    static Backend* existing() noexcept;

    /// Queues one line of `length` bytes; waits only while the queue is full. 0 on success.
    int write(const char* category, int priority, const char* line, std::size_t length);
    /// Queues one line that the writer renders (see Log4WriteLater).
    int writeLater(const char* category, int priority, Log4Render render, const void* record,
                   std::size_t size);
    /// Waits (at most `limit`) until every line queued before the call is written
    /// and flushed; true if that happened in time.
    bool flushAndWait(std::chrono::milliseconds limit);

    /// Lines at or below this priority are kept (see Log4Threshold).
    int threshold() const { return threshold_.load(std::memory_order_relaxed); }
    void setLevel(spdlog::level::level_enum level);
    /// Moves the file into `directory`; on failure the old output stays and
    /// `reason` says why.
    bool setDirectory(const std::string& directory, std::string& reason);

    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

  private:
    enum WriterState : int { kBusy, kLingering, kAsleep };

    Backend();
    ~Backend() = delete;  // lives until the process ends
    static Backend* create() noexcept;
    static void flushAtExit();

    void run();
    // Writes every complete line of the ring and gives its bytes back; how
    // many, and whether one was an error line.
    std::size_t writeReady(bool& error);
    // The text of a line queued by writeLater, made by its render function;
    // false when it makes no line.
    bool render(std::string_view bytes, std::string_view& text);
    // Flushes what is written and tells the waiting callers.
    void flushWritten(uint64_t written);
    // The writer, idle in `state`: waits (for `limit`, or until woken if
    // null) unless lines or a flush wait; false when it did not wait.
    bool idle(WriterState state, const std::chrono::milliseconds* limit);
    void wakeWriter(int seen);
    void waitForRoom();
    void flushSinks();
    void rebuildSinks();  // sinks_mutex_ held

    std::atomic<spdlog::level::level_enum> level_{spdlog::level::debug};
    std::atomic<int> threshold_{0};
    std::atomic<bool> exiting_{false};

    LineRing ring_;
    std::atomic<int> writer_{kBusy};
    std::atomic<int> room_waiters_{0};

    std::mutex mutex_;  // guards the members up to sinks_mutex_
    std::condition_variable wake_cv_;
    std::condition_variable room_cv_;
    std::condition_variable flushed_cv_;
    bool wake_requested_ = false;
    uint64_t flush_wanted_ = 0;  // a caller waits until the ring is flushed up to here
    uint64_t flushed_ = 0;       // the ring's lines up to here are written and flushed

    // Queues the bytes fill writes; wakes the writer when it must.
    template <typename Fill>
    int put(const LineMeta& meta, std::size_t length, Fill&& fill);

    std::string escaped_;     // the writer's: a line with its breaks escaped
    std::string rendered_;    // the writer's: a line it renders, with its category, at its start
    std::mutex sinks_mutex_;  // guards the sinks; the writer holds it per batch
    spdlog::sink_ptr file_sink_;
    spdlog::sink_ptr stderr_sink_;
    bool copy_to_stderr_ = false;
    std::vector<spdlog::sink_ptr> sinks_;
};

/// Where the lines go and at which level, given before the backend exists: the
/// backend starts with these in place of the environment's values.
void overrideLevel(spdlog::level::level_enum level);
void overrideDirectory(const std::string& directory);
/// Creates `directory` if missing; false with the reason naming it otherwise.
bool prepareDirectory(const std::string& directory, std::string& reason);

/// Priority threshold of a level: lines of a priority up to it are kept.
int thresholdOf(spdlog::level::level_enum level);

}  // namespace log4::detail

#endif  // VIVAVEVADAZID_LOG4_BACKEND_H
