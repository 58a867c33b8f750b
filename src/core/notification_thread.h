// The SDK's notification thread: connection and device-found callbacks run
// here, one at a time and in arrival order, never on a thread of the link
// library (which must stay free to read the answers a callback may wait for).
#ifndef VIVAVEVADAZID_CORE_NOTIFICATION_THREAD_H
#define VIVAVEVADAZID_CORE_NOTIFICATION_THREAD_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class NotificationThread {
  public:
    /// Most droppable tasks (search replies) that may wait at once.
    static constexpr std::size_t kMaxDroppable = 65536;

    /// Queues a task; the thread starts on first use and lives with the
    /// process. A droppable task is refused (false) while kMaxDroppable of
    /// them wait.
    bool post(std::function<void()> task, bool droppable = false);

    /// Returns once every task posted before the call has run. On the
    /// notification thread itself it returns at once: the tasks run after the
    /// current one.
    void drain();

    bool onThread();
    uint64_t droppedTasks();

  private:
    struct Task {
        std::function<void()> run;
        bool droppable = false;
    };

    void loop();

    std::mutex mutex_;
    std::condition_variable cond_;
    std::condition_variable done_cond_;
    std::deque<Task> tasks_;
    std::size_t droppable_waiting_ = 0;
    uint64_t posted_ = 0;
    uint64_t done_ = 0;
    uint64_t dropped_ = 0;
    bool started_ = false;
    std::thread::id thread_id_;
};

#endif  // VIVAVEVADAZID_CORE_NOTIFICATION_THREAD_H
