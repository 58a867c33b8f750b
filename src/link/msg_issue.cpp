#include "link/msg_issue.h"

#include "common/brief_mutex.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// Longer bodies are copied before the queue's lock is taken, not under it.
constexpr std::size_t kSharedBody = 4096;

}  // namespace

std::string copyBody(const uint8_t* body, uint32_t len) {
    if (body == nullptr || len == 0) return std::string();
    const char* text = reinterpret_cast<const char*>(body);
    return std::string(text, strnlen(text, len));
}

CMsgIssue::CMsgIssue()
    // calloc: the pages of link ids never used stay untouched.
    : links_(static_cast<LinkQuota*>(std::calloc(kLinkIds, sizeof(LinkQuota)))) {
    if (!links_) throw std::bad_alloc();
    // Every I/O thread and the worker take it for a few instructions at a time.
    spinBeforeSleeping(queue_mutex_);
}

QueuedMsg CMsgIssue::makeQueued(const ZIRU_HEAD_Para& head, uint32_t len, const uint8_t* body,
                                const char* ip, const char* port, bool is_tool) {
    QueuedMsg queued;
    MsgContent& msg = queued.msg;
    msg.head = head;
    msg.len = len;
    if (ip != nullptr) msg.ip = ip;
    if (port != nullptr) msg.port = port;
    msg.is_tool = is_tool;
    const char* text = reinterpret_cast<const char*>(body);
    queued.body_length = body == nullptr || len == 0 ? 0 : strnlen(text, len);
    if (queued.body_length > kSharedBody) queued.own.assign(text, queued.body_length);
    // What a queued message holds: its texts and its record.
    queued.cost = queued.body_length + msg.ip.size() + msg.port.size() + sizeof(MsgContent);
    return queued;
}

void CMsgIssue::pushLocked(QueuedMsg&& queued) {
    if (queued.own.empty()) {
        queued.offset = pending_bytes_.size();
        // The body and its terminator; a body sent as nothing is the empty text.
        if (queued.body_length != 0) {
            pending_bytes_.append(queued.msg.data.data(), queued.body_length);
        }
        pending_bytes_.push_back('\0');
    }
    queued.msg.data = std::string_view();
    pending_.push_back(std::move(queued));
    queued_count_.store(pending_.size() - pending_first_, std::memory_order_relaxed);
}

void CMsgIssue::AddMsg(ZIRU_HEAD_Para head, uint32_t len, const uint8_t* body, const char* ip,
                       const char* port, bool is_tool) {
    addDatagram(head, len, body, ip, port, is_tool);
}

bool CMsgIssue::addDatagram(ZIRU_HEAD_Para head, uint32_t len, const uint8_t* body, const char* ip,
                            const char* port, bool is_tool) {
    QueuedMsg queued = makeQueued(head, len, body, ip, port, is_tool);
    queued.msg.data = std::string_view(reinterpret_cast<const char*>(body), queued.body_length);
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (!intake_open_) return false;
        // A datagram cannot be held back: over the bound it is dropped.
        if (total_bytes_ + queued.cost > limits_.total_bytes) {
            dropped_datagrams_.fetch_add(1);
            return false;
        }
        total_bytes_ += queued.cost;
        pushLocked(std::move(queued));
        wake = waiting_workers_ != 0;
    }
    if (wake) queue_cond_.notify_one();
    return true;
}

bool CMsgIssue::addFromLink(uint16_t link_id, ZIRU_HEAD_Para head, uint32_t len,
                            const uint8_t* body, const char* ip, const char* port, bool is_tool) {
    QueuedMsg queued = makeQueued(head, len, body, ip, port, is_tool);
    queued.msg.link_id = link_id;
    queued.msg.data = std::string_view(reinterpret_cast<const char*>(body), queued.body_length);
    const std::size_t cost = queued.cost;
    bool pause = false;
    bool wake = false;
    bool queued_it = false;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (!intake_open_) return false;
        LinkQuota& quota = useLocked(link_id);
        const std::size_t fair = fairShareLocked();
        // A heavy link was paused before the queue got here, but may have had
        // one frame read already: past twice the total it is not kept. It was
        // never acknowledged, so the device sends it again. A calm link's
        // request is always kept.
        const bool dropped = quota.bytes + cost > fair && total_bytes_ + cost > ceilingLocked();
        if (dropped) {
            dropped_link_messages_.fetch_add(1);
        } else {
            quota.messages += 1;
            quota.bytes += cost;
            total_bytes_ += cost;
            pushLocked(std::move(queued));
        }
        const bool over_quota =
            quota.messages >= limits_.link_messages || quota.bytes >= limits_.link_bytes;
        // Over the total, the heavy links wait and the calm ones go on.
        const bool over_total = total_bytes_ >= limits_.total_bytes && quota.bytes >= fair;
        // A link a command of the worker waits on is paused by neither: the
        // worker cannot drain it meanwhile, and the answer comes behind its
        // requests. Only twice the total stops it too, when it is heavy.
        const bool over_ceiling =
            dropped || (total_bytes_ >= ceilingLocked() && quota.bytes >= fair);
        if (!quota.paused &&
            (over_ceiling || (quota.awaiting == 0 && (over_quota || over_total)))) {
            quota.paused = true;
            quota.pausing = true;
            paused_links_.insert(link_id);
            any_paused_.store(true, std::memory_order_relaxed);
            pause = true;
        }
        wake = !dropped && waiting_workers_ != 0;
        queued_it = !dropped;
    }
    // A busy worker looks at the queue again before it sleeps: only a sleeping one is woken.
    if (wake) queue_cond_.notify_one();
    if (!pause) return queued_it;
    // Inside the link's receive function, as the library asks; never under the lock.
    ziRU_PauseLink(link_id);
    bool resume = false;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        LinkQuota& quota = links_[link_id];
        if (quota.in_use) {
            quota.pausing = false;
            if (quota.resume_pending) {
                quota.resume_pending = false;
                quota.paused = false;
                paused_links_.erase(link_id);
                any_paused_.store(!paused_links_.empty(), std::memory_order_relaxed);
                resume = true;
                dropIfIdleLocked(quota);
            }
        }
    }
    if (resume) ziRU_ResumeLink(link_id);
    return queued_it;
}

CMsgIssue::LinkQuota& CMsgIssue::useLocked(uint16_t link_id) {
    LinkQuota& quota = links_[link_id];
    if (!quota.in_use) {
        quota = LinkQuota{};
        quota.in_use = true;
        ++links_in_use_;
    }
    return quota;
}

void CMsgIssue::dropIfIdleLocked(LinkQuota& quota) {
    if (!quota.in_use || !idle(quota)) return;
    quota = LinkQuota{};
    --links_in_use_;
}

std::size_t CMsgIssue::fairShareLocked() const {
    return limits_.total_bytes / (links_in_use_ == 0 ? 1 : links_in_use_);
}

std::size_t CMsgIssue::ceilingLocked() const {
    return limits_.total_bytes * 2;
}

bool CMsgIssue::mayResumeLocked(const LinkQuota& quota) const {
    if (quota.awaiting != 0) return total_bytes_ < ceilingLocked();
    if (total_bytes_ >= limits_.total_bytes) return false;
    return quota.messages <= limits_.link_messages / 2 && quota.bytes <= limits_.link_bytes / 2;
}

void CMsgIssue::collectResumesLocked(std::vector<uint16_t>& resume) {
    if (paused_links_.empty()) return;
    for (auto it = paused_links_.begin(); it != paused_links_.end();) {
        LinkQuota& q = links_[*it];
        if (!q.in_use) {
            it = paused_links_.erase(it);
            continue;
        }
        if (!mayResumeLocked(q)) {
            ++it;
            continue;
        }
        if (q.pausing) {
            q.resume_pending = true;  // the link thread resumes it once its pause is made
            ++it;
            continue;
        }
        q.paused = false;
        resume.push_back(*it);
        dropIfIdleLocked(q);
        it = paused_links_.erase(it);
    }
    any_paused_.store(!paused_links_.empty(), std::memory_order_relaxed);
}

void CMsgIssue::resumeLinks(const std::vector<uint16_t>& links) {
    for (uint16_t link : links) ziRU_ResumeLink(link);
}

void CMsgIssue::releaseLocked(const QueuedMsg& queued) {
    const std::size_t cost = queued.cost;
    total_bytes_ -= cost < total_bytes_ ? cost : total_bytes_;
    if (!queued.msg.onLink()) return;
    LinkQuota& quota = links_[queued.msg.link_id];
    if (!quota.in_use) return;
    quota.messages -= quota.messages > 0 ? 1 : 0;
    quota.bytes -= cost < quota.bytes ? cost : quota.bytes;
    dropIfIdleLocked(quota);
}

std::unique_ptr<OwnedMsg> CMsgIssue::getMsg() {
    std::vector<uint16_t> resume;
    auto msg = std::make_unique<OwnedMsg>();
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (pending_first_ == pending_.size()) return nullptr;
        QueuedMsg& queued = pending_[pending_first_++];
        static_cast<MsgContent&>(*msg) = queued.msg;
        msg->setBody(queued.own.empty() ? std::string_view(pending_bytes_.data() + queued.offset,
                                                           queued.body_length)
                                        : std::string_view(queued.own));
        releaseLocked(queued);
        if (pending_first_ == pending_.size()) {
            pending_.clear();
            pending_bytes_.clear();
            pending_first_ = 0;
        }
        queued_count_.store(pending_.size() - pending_first_, std::memory_order_relaxed);
        collectResumesLocked(resume);
    }
    resumeLinks(resume);
    return msg;
}

bool CMsgIssue::takeBatch(MsgBatch& batch, std::optional<Clock::time_point> deadline) {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    auto ready = [this] { return wake_ || (dispatching_ && queued_count_.load() != 0); };
    ++waiting_workers_;
    if (deadline) {
        queue_cond_.wait_until(lock, *deadline, ready);
    } else {
        queue_cond_.wait(lock, ready);
    }
    --waiting_workers_;
    wake_ = false;
    if (!dispatching_ || queued_count_.load() == 0) return false;
    if (pending_first_ != 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pending_first_));
        pending_first_ = 0;
    }
    batch.items_.swap(pending_);
    batch.bytes_.swap(pending_bytes_);
    batch.epoch_ = epoch_;
    batch.released_ = 0;
    batch_size_ = batch.items_.size();
    claimed_.store(0);
    queued_count_.store(0, std::memory_order_relaxed);
    worker_busy_ = true;
    lock.unlock();
    // The bodies are where the batch's buffer holds them now.
    for (QueuedMsg& queued : batch.items_) {
        queued.msg.data = queued.own.empty() ? std::string_view(batch.bytes_.data() + queued.offset,
                                                                queued.body_length)
                                             : std::string_view(queued.own);
    }
    return true;
}

bool CMsgIssue::beginMessage(MsgBatch& batch, std::size_t i) {
    std::size_t expected = i;
    // One compare-and-swap settles the race with stopAndClear: a message is
    // either begun here or counted as dropped there.
    if (!claimed_.compare_exchange_strong(expected, i + 1, std::memory_order_acq_rel)) {
        return false;
    }
    backlogged_.store(i + 1 < batch.size() || queued_count_.load(std::memory_order_relaxed) != 0,
                      std::memory_order_relaxed);
    return true;
}

void CMsgIssue::messageDone(MsgBatch& batch, std::size_t i) {
    // While a link waits to be resumed, each handled message counts at once.
    if (any_paused_.load(std::memory_order_relaxed) || i + 1 - batch.released_ >= kReleaseEvery) {
        releaseUpTo(batch, i + 1);
    }
}

void CMsgIssue::releaseUpTo(MsgBatch& batch, std::size_t end) {
    if (end <= batch.released_) return;
    std::vector<uint16_t> resume;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (batch.epoch_ == epoch_) {
            for (std::size_t i = batch.released_; i < end; ++i) releaseLocked(batch.items_[i]);
            collectResumesLocked(resume);
        }
    }
    batch.released_ = end;
    resumeLinks(resume);
}

void CMsgIssue::finishBatch(MsgBatch& batch) {
    releaseUpTo(batch, batch.items_.size());
    batch.items_.clear();
    batch.bytes_.clear();
    if (batch.bytes_.capacity() > kKeptBytes) std::string().swap(batch.bytes_);
    if (batch.items_.capacity() * sizeof(QueuedMsg) > kKeptBytes) {
        std::vector<QueuedMsg>().swap(batch.items_);
    }
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        batch_size_ = 0;
        worker_busy_ = false;
        backlogged_.store(false, std::memory_order_relaxed);
    }
    idle_cond_.notify_all();
}

std::size_t CMsgIssue::stopAndClear() {
    std::vector<uint16_t> resume;
    std::size_t dropped = 0;
    // Fresh zeroed pages rather than writing zeros over every page of the old.
    std::unique_ptr<LinkQuota[], FreeQuotas> fresh(
        static_cast<LinkQuota*>(std::calloc(kLinkIds, sizeof(LinkQuota))));
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        intake_open_ = false;
        dispatching_ = false;
        dropped = pending_.size() - pending_first_;
        // The worker's batch: what it has not begun is dropped too.
        const std::size_t begun = claimed_.exchange(kCancelled);
        if (begun != kCancelled && begun < batch_size_) dropped += batch_size_ - begun;
        pending_.clear();
        pending_bytes_.clear();
        pending_first_ = 0;
        queued_count_.store(0);
        total_bytes_ = 0;
        ++epoch_;  // the batch's messages no longer count against anything
        for (uint16_t link : paused_links_) resume.push_back(link);
        paused_links_.clear();
        any_paused_.store(false);
        if (fresh) {
            links_.swap(fresh);  // the old pages go after the lock
        } else {
            std::memset(links_.get(), 0, kLinkIds * sizeof(LinkQuota));
        }
        links_in_use_ = 0;
    }
    // Links that are still open read again: their frames are now refused.
    resumeLinks(resume);
    return dropped;
}

void CMsgIssue::openIntake() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    intake_open_ = true;
}

void CMsgIssue::setDispatching(bool on) {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        dispatching_ = on;
    }
    queue_cond_.notify_all();
}

void CMsgIssue::waitIdle() {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    if (onWorkerThread()) return;
    idle_cond_.wait(lock, [this] { return !worker_busy_; });
}

void CMsgIssue::setWorkerThread(std::thread::id id) {
    worker_thread_.store(id);
}

bool CMsgIssue::onWorkerThread() const {
    return std::this_thread::get_id() == worker_thread_.load();
}

void CMsgIssue::wake() {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        wake_ = true;
    }
    queue_cond_.notify_all();
}

void CMsgIssue::forgetLink(uint16_t link_id) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    paused_links_.erase(link_id);
    any_paused_.store(!paused_links_.empty(), std::memory_order_relaxed);
    LinkQuota& quota = links_[link_id];
    if (!quota.in_use) return;
    quota.paused = false;
    quota.pausing = false;
    quota.resume_pending = false;
    dropIfIdleLocked(quota);
}

void CMsgIssue::awaitOnLink(uint16_t link_id) {
    std::vector<uint16_t> resume;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        useLocked(link_id).awaiting += 1;
        collectResumesLocked(resume);
    }
    resumeLinks(resume);
}

void CMsgIssue::awaitEnded(uint16_t link_id) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    LinkQuota& quota = links_[link_id];
    if (!quota.in_use) return;
    quota.awaiting -= quota.awaiting > 0 ? 1 : 0;
    dropIfIdleLocked(quota);
}

void CMsgIssue::setLimits(const InboundLimits& limits) {
    std::vector<uint16_t> resume;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        limits_ = limits;
        collectResumesLocked(resume);
    }
    resumeLinks(resume);
}

InboundLimits CMsgIssue::limits() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return limits_;
}

std::size_t CMsgIssue::size() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return pending_.size() - pending_first_;
}

std::size_t CMsgIssue::queuedBytes() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return total_bytes_;
}
