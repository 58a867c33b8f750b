// A gate that opens at most once a second: for log lines about what a peer
// can repeat as fast as it likes.
#ifndef VIVAVEVADAZID_COMMON_ONCE_A_SECOND_H
#define VIVAVEVADAZID_COMMON_ONCE_A_SECOND_H

#include <atomic>
#include <chrono>
#include <cstdint>

class OnceASecond {
  public:
    /// True for the first call in each second of the steady clock.
    bool pass() {
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        int64_t last = last_.load(std::memory_order_relaxed);
        return now != last && last_.compare_exchange_strong(last, now);
    }

  private:
    std::atomic<int64_t> last_{INT64_MIN};
};

#endif  // VIVAVEVADAZID_COMMON_ONCE_A_SECOND_H
