// The bytes that all links together may hold in frames begun and not finished.
#ifndef ZEDUROV_NET_UNFINISHED_BUDGET_H
#define ZEDUROV_NET_UNFINISHED_BUDGET_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace ziru::link {

/// What waits for budget to free.
class BudgetWaiter {
  public:
    virtual ~BudgetWaiter() = default;
    /// Called on whichever thread freed budget, with no lock held; must only post.
    virtual void budgetFreed() = 0;
};

/// A reader reserves room before a read, then settles: the reservation goes
/// back and what the read left unfinished is charged. So the bytes held in
/// unfinished frames never pass the limit, and a reader finding no room
/// waits (it stops reading) instead of dropping anything.
class UnfinishedBudget {
  public:
    void setLimit(std::size_t limit) { limit_.store(limit, std::memory_order_relaxed); }

    /// Reserves up to want bytes; 0 when nothing is left.
    std::size_t reserve(std::size_t want);
    /// Gives a reservation back and moves the reader's charge from old to new.
    void settle(std::size_t reserved, std::size_t old_charge, std::size_t new_charge);
    /// Registers a reader that found no room. False when room appeared
    /// meanwhile (then it is not registered and should try again).
    bool waitForRoom(std::weak_ptr<BudgetWaiter> waiter);

    std::size_t used() const { return used_.load(std::memory_order_relaxed); }

  private:
    void wakeWaiters();

    std::atomic<std::size_t> limit_{0};
    std::atomic<std::size_t> used_{0};
    std::atomic<std::size_t> waiting_{0};
    std::mutex mutex_;
    std::vector<std::weak_ptr<BudgetWaiter>> waiters_;
};

}  // namespace ziru::link

#endif  // ZEDUROV_NET_UNFINISHED_BUDGET_H
