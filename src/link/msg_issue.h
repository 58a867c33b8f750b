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
#include <deque>
#include <map>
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

/// The queue of inbound messages, oldest first.
class CMsgIssue {
  public:
    using Clock = std::chrono::steady_clock;

    CMsgIssue() = default;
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

    /// Removes and returns the oldest message, or null when the queue is empty.
    std::unique_ptr<MsgContent> getMsg();

    /// The worker's take: blocks until dispatching is on and a message is
    /// there, or until the deadline (null then). Marks the worker busy until
    /// finished() is called.
    std::unique_ptr<MsgContent> waitMsg(std::optional<Clock::time_point> deadline = std::nullopt);
    void finished();

    /// Stops intake and drops what is queued; returns how many were dropped.
    std::size_t stopAndClear();
    /// Lets messages in again.
    void openIntake();
    /// Lets the worker take messages (on after a successful start).
    void setDispatching(bool on);
    /// Waits until the worker is not inside a message, unless called on it.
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
    uint64_t droppedDatagrams();
    uint64_t droppedLinkMessages();
    /// Whether more messages were waiting when the worker took its last one.
    bool backlogged() const { return backlogged_.load(std::memory_order_relaxed); }
    std::size_t size();
    std::size_t queuedBytes();

  private:
    struct LinkQuota {
        std::size_t messages = 0;
        std::size_t bytes = 0;
        bool paused = false;
        bool pausing = false;         // the link thread has not yet returned from the pause
        bool resume_pending = false;  // resume as soon as the pause has been made
        int awaiting = 0;             // commands of the worker waiting on the link
    };

    static MsgContent makeContent(const ZIRU_HEAD_Para& head, uint32_t len, const uint8_t* body,
                                  const char* ip, const char* port, bool is_tool);
    static std::size_t costOf(const MsgContent& msg);
    std::unique_ptr<MsgContent> popLocked(std::vector<uint16_t>& resume);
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
    std::deque<MsgContent> msg_list_;
    std::map<uint16_t, LinkQuota> links_;
    std::set<uint16_t> paused_links_;
    InboundLimits limits_;
    std::size_t total_bytes_ = 0;
    uint64_t dropped_datagrams_ = 0;
    uint64_t dropped_link_messages_ = 0;
    bool intake_open_ = true;
    bool dispatching_ = false;
    bool worker_busy_ = false;
    bool wake_ = false;
    int waiting_workers_ = 0;  // threads inside waitMsg: a new message wakes one of them
    std::atomic<std::thread::id> worker_thread_{};
    std::atomic<bool> backlogged_{false};
};

/// Copies a received body: up to its first NUL, never past the reported length.
std::string copyBody(const uint8_t* body, uint32_t len);

#endif  // VIVAVEVADAZID_LINK_MSG_ISSUE_H
