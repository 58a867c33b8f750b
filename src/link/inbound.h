// The inbound path's consumer: the queue of device requests and tool
// messages, its quotas, and the one worker thread that empties it.
#ifndef VIVAVEVADAZID_LINK_INBOUND_H
#define VIVAVEVADAZID_LINK_INBOUND_H

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "common/log_base_impl.h"
#include "link/msg_issue.h"

class Inbound {
  public:
    using Clock = std::chrono::steady_clock;

    /// What the worker does: hand each message to its handler, and between
    /// messages run the timed work of the layers above (it returns when it
    /// wants to run next, or nothing).
    struct Handlers {
        std::function<void(MsgContent&)> dispatch;
        std::function<std::optional<Clock::time_point>(Clock::time_point now)> timed_work;
        /// After each batch of messages (the answers gathered for it go out).
        std::function<void()> after_batch;
    };

    explicit Inbound(const LogSlot& logger) : logger_(logger) {}
    /// Stops the worker and joins it.
    ~Inbound() { stop(); }
    /// Ends the worker after the message it handles, and joins it.
    void stop();
    Inbound(const Inbound&) = delete;
    Inbound& operator=(const Inbound&) = delete;

    /// Set once, before the worker starts.
    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

    /// Starts the worker unless it runs: one worker for the SDK's life, so
    /// the business callbacks never overlap and keep arrival order. Throws
    /// when the thread cannot be made.
    void startWorker();
    bool workerStarted() const { return worker_.joinable(); }

    CMsgIssue& queue() { return queue_; }
    /// Per-link and total bounds of the queue (0 keeps a value); logged.
    int setInboundLimits(unsigned int link_messages, unsigned int link_bytes,
                         unsigned int total_bytes);
    bool onWorkerThread() const { return queue_.onWorkerThread(); }

    /// The worker's body: takes the messages that wait, all at once, and hands
    /// each on, until the Inbound is destroyed. Every exception of a message is
    /// logged here.
    void ToolMsgIssueThread();

  private:
    void handleBatch(MsgBatch& batch);
    void dispatchOne(MsgContent& msg);

    const LogSlot& logger_;
    CMsgIssue queue_;
    Handlers handlers_;
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};

#endif  // VIVAVEVADAZID_LINK_INBOUND_H
