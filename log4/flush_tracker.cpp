/*
 * Counts completed flushes, so a thread can wait until the count reaches its ticket.
 */
#include "flush_tracker.h"

namespace log4::detail {

std::uint64_t FlushTracker::post(spdlog::logger& logger) {
    // The first ticket is 1, which done_ at 0 cannot satisfy.
    const std::uint64_t ticket = posted_.fetch_add(1) + 1;
    logger.flush();
    return ticket;
}

bool FlushTracker::waitFor(std::uint64_t ticket, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_cv_.wait_until(lock, deadline, [&] { return done_ >= ticket; });
}

void FlushTracker::flush() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Changed under the lock, or a waiter about to sleep could miss it.
        ++done_;
    }
    done_cv_.notify_all();
}

}  // namespace log4::detail
