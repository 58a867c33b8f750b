// The SDK's notification thread: connection and device-found callbacks run
// here, one at a time and in arrival order, never on a thread of the link
// library (which must stay free to read the answers a callback may wait for).
#ifndef VIVAVEVADAZID_COMMON_NOTIFICATION_THREAD_H
#define VIVAVEVADAZID_COMMON_NOTIFICATION_THREAD_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class NotificationThread {
  public:
    /// What may wait at once: droppable tasks (search replies, which a LAN
    /// can send without end) by count and by the bytes they hold, and every
    /// task together by bytes.
    static constexpr std::size_t kMaxDroppable = 65536;
    static constexpr std::size_t kMaxDroppableBytes = 16u << 20;
    static constexpr std::size_t kMaxBytes = 64u << 20;

    NotificationThread() = default;
    /// Runs what is queued, then ends and joins the thread.
    ~NotificationThread() { stop(); }
    /// Refuses new tasks, runs those queued, ends and joins the thread.
    void stop();
    NotificationThread(const NotificationThread&) = delete;
    NotificationThread& operator=(const NotificationThread&) = delete;

    /// Queues a task that holds `bytes` of data; the thread starts on first
    /// use. Refused (false, counted) when it would pass the bounds above.
    bool post(std::function<void()> task, std::size_t bytes, bool droppable = false);

    /// Returns once every task posted before the call has run. On the
    /// notification thread itself it returns at once: the tasks run after the
    /// current one.
    void drain();

    bool onThread();
    uint64_t droppedTasks();

  private:
    struct Task {
        std::function<void()> run;
        std::size_t bytes = 0;
        bool droppable = false;
    };

    void loop();

    std::mutex mutex_;
    std::condition_variable cond_;
    std::condition_variable done_cond_;
    std::deque<Task> tasks_;
    std::size_t droppable_waiting_ = 0;
    std::size_t droppable_bytes_ = 0;
    std::size_t bytes_ = 0;
    uint64_t posted_ = 0;
    uint64_t done_ = 0;
    uint64_t dropped_ = 0;
    bool stopping_ = false;
    std::thread thread_;
    std::thread::id thread_id_;
};

#endif  // VIVAVEVADAZID_COMMON_NOTIFICATION_THREAD_H
