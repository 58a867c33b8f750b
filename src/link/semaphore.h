// Counting semaphore on which a command's sender waits for its answer.
#ifndef VIVAVEVADAZID_LINK_SEMAPHORE_H
#define VIVAVEVADAZID_LINK_SEMAPHORE_H

#include <condition_variable>
#include <mutex>

/// count_ is the number of free units; it is negative while a waiter waits.
/// Waits are measured on the steady clock, so a jump of the wall clock neither
/// stretches nor cuts them.
class Semaphore {
  public:
    explicit Semaphore(int count = 0) : count_(count) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal();

    /// Takes one unit: 0 when taken, 1 when ms milliseconds passed first. The
    /// clock is looked at before the count, so a signal that lands exactly at
    /// the deadline counts as a time-out.
    int wait_for(long long ms);

  private:
    int count_;
    std::mutex mutex_;
    std::condition_variable cond_;
};

#endif  // VIVAVEVADAZID_LINK_SEMAPHORE_H
