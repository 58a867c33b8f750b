// Lets a thread wait until the lines written before it are on disk.
#ifndef VIVAVEVADAZID_LOG4_FLUSH_TRACKER_H
#define VIVAVEVADAZID_LOG4_FLUSH_TRACKER_H

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace log4::detail {

/// The last sink of the async logger. It writes nothing; it counts the flushes
/// that the writer thread has carried out. Every flush goes through post(), which
/// numbers it before queueing it. The queue is first in, first out with one
/// writer thread, so once `ticket` flushes are done, at least one of them was
/// queued after the ticket was taken, and every line queued before then is written
/// and flushed by the sinks in front of this one.
class FlushTracker final : public spdlog::sinks::sink {
  public:
    FlushTracker() { set_level(spdlog::level::off); }  // no line reaches log()

    /// Queues a flush of `logger`'s sinks and returns its ticket.
    std::uint64_t post(spdlog::logger& logger);
    /// Waits until `ticket` flushes are done or `deadline` passes; true if done.
    bool waitFor(std::uint64_t ticket, std::chrono::steady_clock::time_point deadline);

    void log(const spdlog::details::log_msg&) override {}
    void flush() override;
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  private:
    std::atomic<std::uint64_t> posted_{0};
    std::mutex mutex_;
    std::condition_variable done_cv_;
    std::uint64_t done_ = 0;  // guarded by mutex_
};

}  // namespace log4::detail

#endif  // VIVAVEVADAZID_LOG4_FLUSH_TRACKER_H
