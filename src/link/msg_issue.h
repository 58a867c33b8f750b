// The inbound queue: device requests and tool messages wait here for the worker.
// Each link may hold a bounded number of messages and bytes here; a link that
// reaches its quota is paused in the link library (it stops reading from the
// socket) until the worker has handled half of them, so a flooding device
// slows only itself and nothing is lost. When all links together reach the
// total bound, the links holding more than their fair part of it are paused;
// a calm link keeps going. At twice the total the heavy links' requests are
// no longer kept (they were never acknowledged: the devices send them again).
#ifndef VIVAVEVADAZID_LINK_MSG_ISSUE_H
#define VIVAVEVADAZID_LINK_MSG_ISSUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link/msg_content.h"
#include "zedurov/ziru_link.h"

/// Bounds of the inbound queue.
struct InboundLimits {
    std::size_t link_messages = 256;      // per link
    std::size_t link_bytes = 4u << 20;    // per link
    std::size_t total_bytes = 64u << 20;  // all links and datagrams together
};

/// A queued message: the message, its cost against the bounds and where its
/// body is.
struct QueuedMsg {
    MsgContent msg;
    std::size_t cost = 0;
    std::size_t body_length = 0;
    std::size_t offset = 0;  // of the body in the bytes of its batch, unless `own` holds it
    std::string own;         // a long body, copied outside the queue's lock
};

/// What the worker takes from the queue at once: the messages, oldest first,
/// and one buffer with their bodies. Until a message has been handled (see
/// CMsgIssue::messageDone) it still counts against its link's quota and the
/// total bound. Reused from batch to batch, so that taking one allocates
/// nothing once its buffers have grown.
class MsgBatch {
  public:
    std::size_t size() const { return items_.size(); }
    MsgContent& operator[](std::size_t i) { return items_[i].msg; }

  private:
    friend class CMsgIssue;
    std::vector<QueuedMsg> items_;
    std::string bytes_;
    uint64_t epoch_ = 0;        // of the queue when taken: a cleared queue ignores it
    std::size_t released_ = 0;  // messages given back to the bounds
};

/// The queue of inbound messages, oldest first.
class CMsgIssue {
  public:
    using Clock = std::chrono::steady_clock;

    CMsgIssue();
    CMsgIssue(const CMsgIssue&) = delete;
    CMsgIssue& operator=(const CMsgIssue&) = delete;

    /// Appends a message that came in a datagram (or from nowhere in
    /// particular). Dropped and counted when the total bound is reached.
    void AddMsg(ZIRU_HEAD_Para head, uint32_t len, const uint8_t* body, const char* ip,
                const char* port, bool is_tool);
    /// The same; false when the message was dropped (or intake is stopped).
    bool addDatagram(ZIRU_HEAD_Para head, uint32_t len, const uint8_t* body, const char* ip,
                     const char* port, bool is_tool);

    /// Appends a message of a TCP link. Called from inside the receive function
    /// of that link: when the link reaches its quota, or the total bound is
    /// reached while the link holds at least its fair part of it, the link is
    /// paused there. False when intake is stopped, or when a heavy link's
    /// message would take the queue past twice the total (dropped and
    /// counted: a link still had one frame read when its pause came).
    bool addFromLink(uint16_t link_id, ZIRU_HEAD_Para head, uint32_t len, const uint8_t* body,
                     const char* ip, const char* port, bool is_tool);

    /// Removes and returns the oldest message, or null when the queue is
    /// empty. It no longer counts against the bounds.
    std::unique_ptr<OwnedMsg> getMsg();

    /// The worker's take, under one lock: blocks until dispatching is on and
    /// messages are there, then moves all of them into `batch` (false, with
    /// the batch empty, at the deadline or when woken). Marks the worker busy
    /// until finishBatch.
    bool takeBatch(MsgBatch& batch, std::optional<Clock::time_point> deadline = std::nullopt);
    /// Before handling message i of the batch: false when the queue was
    /// stopped meanwhile, which drops it and the rest of the batch.
    bool beginMessage(MsgBatch& batch, std::size_t i);
    /// After handling message i: it stops counting against the bounds (given
    /// back a few at a time, or at once while a link is paused).
    void messageDone(MsgBatch& batch, std::size_t i);
    /// Gives back what is left of the batch, empties it and marks the worker idle.
    void finishBatch(MsgBatch& batch);

    /// Stops intake and drops what is queued, and the messages of the
    /// worker's batch it has not begun; returns how many were dropped.
    std::size_t stopAndClear();
    /// Lets messages in again.
    void openIntake();
    /// Lets the worker take messages (on after a successful start).
    void setDispatching(bool on);
    /// Waits until the worker is not inside a batch, unless called on it.
    void waitIdle();
    /// Remembers the worker's thread, for waitIdle.
    void setWorkerThread(std::thread::id id);
    bool onWorkerThread() const;
    /// Wakes the worker so that it looks at its deadline again.
    void wake();

    /// A closed link is no longer paused; its queued messages stay.
    void forgetLink(uint16_t link_id);

    /// A command from the worker thread (a callback) waits for its answer on
    /// this link. The worker cannot drain the link's requests meanwhile, and
    /// the answer comes after them: so the link is not paused, for its quota or
    /// for the total, until awaitEnded (only twice the total stops it), and a
    /// pause it is in is lifted now. Only the worker calls these.
    void awaitOnLink(uint16_t link_id);
    void awaitEnded(uint16_t link_id);

    void setLimits(const InboundLimits& limits);
    InboundLimits limits();
    uint64_t droppedDatagrams() const { return dropped_datagrams_.load(); }
    uint64_t droppedLinkMessages() const { return dropped_link_messages_.load(); }
    /// Whether more messages wait behind the one the worker handles: in its
    /// batch, or queued since it took the batch.
    bool backlogged() const { return backlogged_.load(std::memory_order_relaxed); }
    std::size_t size();
    std::size_t queuedBytes();

  private:
    // Flat by link id; a quota is "in use" from a link's first message until
    // it is idle again, as the entry of a map would be.
    struct LinkQuota {
        std::size_t bytes;
        uint32_t messages;
        uint16_t awaiting;  // commands of the worker waiting on the link
        bool in_use;
        bool paused;
        bool pausing;         // the link thread has not yet returned from the pause
        bool resume_pending;  // resume as soon as the pause has been made
    };
    struct FreeQuotas {
        void operator()(LinkQuota* quotas) const { std::free(quotas); }
    };
    static constexpr std::size_t kLinkIds = 65536;
    // Messages of a batch given back to the bounds at once while no link is paused.
    static constexpr std::size_t kReleaseEvery = 32;
    // A batch's buffers grown past this are given back after it.
    static constexpr std::size_t kKeptBytes = 1u << 20;
    static constexpr std::size_t kCancelled = SIZE_MAX;

    static QueuedMsg makeQueued(const ZIRU_HEAD_Para& head, uint32_t len, const uint8_t* body,
                                const char* ip, const char* port, bool is_tool);
    // Puts the message at the end, its body into the shared buffer unless it owns it.
    void pushLocked(QueuedMsg&& queued);
    LinkQuota& useLocked(uint16_t link_id);
    void dropIfIdleLocked(LinkQuota& quota);
    void releaseLocked(const QueuedMsg& queued);
    void releaseUpTo(MsgBatch& batch, std::size_t end);
    bool mayResumeLocked(const LinkQuota& quota) const;
    /// The part of the total bound that each link with queued messages may hold.
    std::size_t fairShareLocked() const;
    /// What the heavy links' messages never take the queue past: twice the total.
    std::size_t ceilingLocked() const;
    static bool idle(const LinkQuota& quota) {
        return quota.messages == 0 && !quota.paused && quota.awaiting == 0;
    }
    void collectResumesLocked(std::vector<uint16_t>& resume);
    static void resumeLinks(const std::vector<uint16_t>& links);

    std::mutex queue_mutex_;
    std::condition_variable queue_cond_;
    std::condition_variable idle_cond_;
    std::vector<QueuedMsg> pending_;
    std::string pending_bytes_;
    std::size_t pending_first_ = 0;                   // taken by getMsg, not yet erased
    std::unique_ptr<LinkQuota[], FreeQuotas> links_;  // zeroed pages, touched as used
    std::size_t links_in_use_ = 0;
    std::set<uint16_t> paused_links_;
    InboundLimits limits_;
    std::size_t total_bytes_ = 0;
    uint64_t epoch_ = 0;          // counts the clears
    std::size_t batch_size_ = 0;  // of the worker's batch in hand
    bool intake_open_ = true;
    bool dispatching_ = false;
    bool worker_busy_ = false;
    bool wake_ = false;
    int waiting_workers_ = 0;  // threads inside takeBatch: a new message wakes one of them
    std::atomic<std::size_t> claimed_{0};  // messages of the batch begun; kCancelled once dropped
    // Written with every message the links add: on a cache line of its own, so
    // that the worker's reads of the flags below do not miss on it.
    alignas(64) std::atomic<std::size_t> queued_count_{0};  // pending_ beyond pending_first_
    alignas(64) std::atomic<bool> any_paused_{false};
    std::atomic<uint64_t> dropped_datagrams_{0};
    std::atomic<uint64_t> dropped_link_messages_{0};
    std::atomic<std::thread::id> worker_thread_{};
    std::atomic<bool> backlogged_{false};
};

#endif  // VIVAVEVADAZID_LINK_MSG_ISSUE_H
