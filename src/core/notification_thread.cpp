/*
 * Runs posted tasks in order on one detached thread. post counts tasks in, loop counts them out
 * once they have run, and drain compares the two counts to know when earlier work is finished. One
 * mutex guards the queue and the counters, but it is released while a task runs, so a task may
 * itself post.
 */
#include "core/notification_thread.h"

#include <pthread.h>

bool NotificationThread::post(std::function<void()> task, bool droppable) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (droppable && droppable_waiting_ >= kMaxDroppable) {
            ++dropped_;
            return false;
        }
        if (!started_) {
            std::thread thread(&NotificationThread::loop, this);
            // The new thread needs the mutex held here, so it cannot run a task before its id is
            // stored.
            thread_id_ = thread.get_id();
            thread.detach();  // lives with the process, like the object
            started_ = true;
        }
        tasks_.push_back(Task{std::move(task), droppable});
        droppable_waiting_ += droppable ? 1 : 0;
        ++posted_;
    }
    cond_.notify_one();
    return true;
}

void NotificationThread::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (std::this_thread::get_id() == thread_id_) return;
    // With posted_ at 5 and done_ at 3, this waits for done_ to reach 5; a sixth task posted
    // meanwhile does not prolong the wait.
    const uint64_t target = posted_;
    done_cond_.wait(lock, [&] { return done_ >= target; });
}

bool NotificationThread::onThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_ && std::this_thread::get_id() == thread_id_;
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
            cond_.wait(lock, [this] { return !tasks_.empty(); });
            task = std::move(tasks_.front());
            tasks_.pop_front();
            droppable_waiting_ -= task.droppable ? 1 : 0;
        }
        // Every task catches its own exceptions; this is the last guard.
        try {
            task.run();
        } catch (...) {
        }
        task.run = nullptr;  // released before it counts as done
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++done_;
        }
        done_cond_.notify_all();
    }
}
