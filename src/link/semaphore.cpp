#include "link/semaphore.h"

#include <chrono>

void Semaphore::signal() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake = ++count_ <= 0;
    }
    // Outside the lock, so that the woken waiter does not block on it at once.
    // The owner of the semaphore keeps it alive across this call.
    if (wake) cond_.notify_one();
}

int Semaphore::wait_for(long long ms) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mutex_);
    if (--count_ >= 0) return 0;
    if (ms < 0) ms = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        cond_.wait_until(lock, deadline);
        if (Clock::now() >= deadline) {
            ++count_;  // the unit this wait claimed is given back
            return 1;
        }
        if (count_ >= 0) return 0;
    }
}
