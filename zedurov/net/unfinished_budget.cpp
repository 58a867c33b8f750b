// The shared budget of bytes in unfinished frames.
#include "net/unfinished_budget.h"

#include <algorithm>

namespace ziru::link {

// Reservations and charges share one atomic counter, which readers raise here without a lock and
// lower in settle; the mutex guards only the waiter list.
std::size_t UnfinishedBudget::reserve(std::size_t want) {
    std::size_t used = used_.load();
    for (;;) {
        const std::size_t limit = limit_.load(std::memory_order_relaxed);
        // Also keeps the subtraction below from wrapping when the limit was lowered under what is
        // in use.
        if (used >= limit) return 0;
        const std::size_t take = std::min(want, limit - used);
        if (used_.compare_exchange_weak(used, used + take)) return take;
    }
}

void UnfinishedBudget::settle(std::size_t reserved, std::size_t old_charge,
                              std::size_t new_charge) {
    // With 30 reserved, an old charge of 10 and a new one of 25, the counter drops by 15.
    const std::size_t before = reserved + old_charge;
    if (new_charge >= before) {
        used_.fetch_add(new_charge - before);
        return;
    }
    used_.fetch_sub(before - new_charge);
    // Read only after the counter drops; waitForRoom stores first and then checks the counter, so
    // one of the two sees the other.
    if (waiting_.load() != 0) wakeWaiters();
}

bool UnfinishedBudget::waitForRoom(std::weak_ptr<BudgetWaiter> waiter) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiters_.erase(
        std::remove_if(waiters_.begin(), waiters_.end(), [](const auto& w) { return w.expired(); }),
        waiters_.end());
    waiters_.push_back(std::move(waiter));
    waiting_.store(waiters_.size());
    // A settle that ran before the store above saw no waiter: look again.
    if (used_.load() < limit_.load(std::memory_order_relaxed)) {
        // The mutex is still held, so the last entry is this waiter.
        waiters_.pop_back();
        waiting_.store(waiters_.size());
        return false;
    }
    return true;
}

void UnfinishedBudget::wakeWaiters() {
    std::vector<std::weak_ptr<BudgetWaiter>> woken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Emptying the list makes each registration good for one wake, and calling after the
        // unlock lets a waiter register again without deadlock.
        woken.swap(waiters_);
        waiting_.store(0);
    }
    for (const auto& w : woken) {
        if (const auto waiter = w.lock()) waiter->budgetFreed();
    }
}

}  // namespace ziru::link
