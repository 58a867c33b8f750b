/*
 * Runs posted tasks one at a time, in posting order, on a single worker that the first accepted
 * post starts. post() checks the bounds and queues under mutex_, loop() takes from the front and
 * runs the task unlocked, and drain() compares the posted_ and done_ counters. After stop() new
 * tasks are refused, but loop() leaves only once the queue is empty.
 */
#include "common/notification_thread.h"

#include <pthread.h>

void NotificationThread::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cond_.notify_all();
    if (thread_.joinable() && std::this_thread::get_id() != thread_id_) thread_.join();
    if (thread_.joinable()) thread_.detach();  // destroyed from its own task
}

bool NotificationThread::post(std::function<void()> task, std::size_t bytes, bool droppable) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reaching a bound exactly is allowed: with 60 MiB waiting, a 4 MiB task fits and one byte
        // more is refused.
        const bool over = bytes_ + bytes > kMaxBytes ||
                          (droppable && (droppable_waiting_ >= kMaxDroppable ||
                                         droppable_bytes_ + bytes > kMaxDroppableBytes));
        if (over || stopping_) {
            ++dropped_;
            return false;
        }
        if (!thread_.joinable()) {
            // Started while mutex_ is held, so the new thread cannot look at the queue before the
            // task is in it.
            thread_ = std::thread(&NotificationThread::loop, this);
            thread_id_ = thread_.get_id();
        }
        tasks_.push_back(Task{std::move(task), bytes, droppable});
        bytes_ += bytes;
        if (droppable) {
            ++droppable_waiting_;
            droppable_bytes_ += bytes;
        }
        ++posted_;
    }
    cond_.notify_one();
    return true;
}

void NotificationThread::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (std::this_thread::get_id() == thread_id_) return;
    // Tasks finish in posting order, so with posted_ at 5 and done_ at 3 this waits for two more
    // and ignores later posts.
    const uint64_t target = posted_;
    done_cond_.wait(lock, [&] { return done_ >= target; });
}

bool NotificationThread::onThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_.joinable() && std::this_thread::get_id() == thread_id_;
}

uint64_t NotificationThread::droppedTasks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void NotificationThread::loop() {
    ::pthread_setname_np(::pthread_self(), "sdk-notify");
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cond_.wait(lock, [this] { return !tasks_.empty() || stopping_; });
            if (tasks_.empty()) return;  // stopping, and nothing left to run
            task = std::move(tasks_.front());
            tasks_.pop_front();
            // A task's bytes stop counting when it leaves the queue, so the one running is outside
            // the bounds.
            bytes_ -= task.bytes;
            if (task.droppable) {
                --droppable_waiting_;
                droppable_bytes_ -= task.bytes;
            }
        }
        // Every task catches its own exceptions; this is the last guard.
        try {
            task.run();
        } catch (...) {
        }
        // Destroys the captures without the lock held, and before a waiting drain() can return.
        task.run = nullptr;  // released before it counts as done
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++done_;
        }
        done_cond_.notify_all();
    }
}
