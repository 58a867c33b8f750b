// The log backend: one async spdlog logger that lives until the process ends.
#ifndef VIVAVEVADAZID_LOG4_BACKEND_H
#define VIVAVEVADAZID_LOG4_BACKEND_H

#include <atomic>
#include <chrono>
#include <memory>

namespace spdlog {
class async_logger;
namespace details {
class thread_pool;
class periodic_worker;
}  // namespace details
}  // namespace spdlog

namespace log4::detail {

class FlushTracker;

/// Formats and queues lines on the caller's thread; one writer thread puts them
/// into the rotating file (or standard error). Created once, on first use, and
/// never destroyed: the writer thread, the sinks and the queue stay valid for
/// threads that still log while the process ends. An exit handler waits until
/// the queued lines are on disk.
class Backend {
  public:
    /// The backend, set up on the first call from the environment; null only if
    /// it could not be set up at all (no memory or no threads).
    static Backend* instance() noexcept;
    /// The backend if it has been set up, without setting it up.
    static Backend* existing() noexcept;

    /// Queues one line; waits only while the queue is full. 0 on success.
    int write(const char* category, int priority, const char* line);
    /// Waits (at most `limit`) until every line queued before the call is written
    /// and flushed; true if that happened in time.
    bool flushAndWait(std::chrono::milliseconds limit);

    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

  private:
    Backend();
    ~Backend() = delete;  // lives until the process ends
    static Backend* create() noexcept;
    static void flushAtExit();

    std::shared_ptr<FlushTracker> tracker_;
    std::shared_ptr<spdlog::details::thread_pool> pool_;
    std::shared_ptr<spdlog::async_logger> logger_;
    std::unique_ptr<spdlog::details::periodic_worker> flusher_;
    std::atomic<bool> exiting_{false};
};

}  // namespace log4::detail

#endif  // VIVAVEVADAZID_LOG4_BACKEND_H
