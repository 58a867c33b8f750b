#include "link/msg_issue.h"

#include <cstring>
#include <vector>

std::string copyBody(const uint8_t* body, uint32_t len) {
    if (body == nullptr || len == 0) return std::string();
    const char* text = reinterpret_cast<const char*>(body);
    return std::string(text, strnlen(text, len));
}

MsgContent CMsgIssue::makeContent(const ZIRU_HEAD_Para& head, uint32_t len, const uint8_t* body,
                                  const char* ip, const char* port, bool is_tool) {
    MsgContent msg;
    msg.head = head;
    msg.len = len;
    msg.data = copyBody(body, len);
    if (ip != nullptr) msg.ip = ip;
    if (port != nullptr) msg.port = port;
    msg.is_tool = is_tool;
    return msg;
}

std::size_t CMsgIssue::costOf(const MsgContent& msg) {
    // What a queued message holds: its texts and its record.
    return msg.data.size() + msg.ip.size() + msg.port.size() + sizeof(MsgContent);
}

void CMsgIssue::AddMsg(ZIRU_HEAD_Para head, uint32_t len, const uint8_t* body, const char* ip,
                       const char* port, bool is_tool) {
    addDatagram(head, len, body, ip, port, is_tool);
}

bool CMsgIssue::addDatagram(ZIRU_HEAD_Para head, uint32_t len, const uint8_t* body, const char* ip,
                            const char* port, bool is_tool) {
    MsgContent msg = makeContent(head, len, body, ip, port, is_tool);
    const std::size_t cost = costOf(msg);
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (!intake_open_) return false;
        // A datagram cannot be held back: over the bound it is dropped.
        if (total_bytes_ + cost > limits_.total_bytes) {
            ++dropped_datagrams_;
            return false;
        }
        total_bytes_ += cost;
        msg_list_.push_back(std::move(msg));
        wake = waiting_workers_ != 0;
    }
    if (wake) queue_cond_.notify_one();
    return true;
}

bool CMsgIssue::addFromLink(uint16_t link_id, ZIRU_HEAD_Para head, uint32_t len,
                            const uint8_t* body, const char* ip, const char* port, bool is_tool) {
    MsgContent msg = makeContent(head, len, body, ip, port, is_tool);
    msg.link_id = link_id;
    const std::size_t cost = costOf(msg);
    bool pause = false;
    bool wake = false;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (!intake_open_) return false;
        LinkQuota& quota = links_[link_id];
        const std::size_t fair = fairShareLocked();
        // A heavy link was paused before the queue got here, but may have had
        // one frame read already: past twice the total it is not kept. It was
        // never acknowledged, so the device sends it again. A calm link's
        // request is always kept.
        const bool dropped = quota.bytes + cost > fair && total_bytes_ + cost > ceilingLocked();
        if (dropped) {
            ++dropped_link_messages_;
        } else {
            quota.messages += 1;
            quota.bytes += cost;
            total_bytes_ += cost;
            msg_list_.push_back(std::move(msg));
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
            pause = true;
        }
        wake = !dropped && waiting_workers_ != 0;
        queued = !dropped;
    }
    // A busy worker looks at the queue again before it sleeps: only a sleeping one is woken.
    if (wake) queue_cond_.notify_one();
    if (!pause) return queued;
    // Inside the link's receive function, as the library asks; never under the lock.
    ziRU_PauseLink(link_id);
    bool resume = false;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        auto it = links_.find(link_id);
        if (it != links_.end()) {
            it->second.pausing = false;
            if (it->second.resume_pending) {
                it->second.resume_pending = false;
                it->second.paused = false;
                paused_links_.erase(link_id);
                resume = true;
                if (idle(it->second)) links_.erase(it);
            }
        }
    }
    if (resume) ziRU_ResumeLink(link_id);
    return queued;
}

std::size_t CMsgIssue::fairShareLocked() const {
    return limits_.total_bytes / (links_.empty() ? 1 : links_.size());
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
        auto quota = links_.find(*it);
        if (quota == links_.end()) {
            it = paused_links_.erase(it);
            continue;
        }
        LinkQuota& q = quota->second;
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
        if (idle(q)) links_.erase(quota);
        it = paused_links_.erase(it);
    }
}

void CMsgIssue::resumeLinks(const std::vector<uint16_t>& links) {
    for (uint16_t link : links) ziRU_ResumeLink(link);
}

std::unique_ptr<MsgContent> CMsgIssue::popLocked(std::vector<uint16_t>& resume) {
    auto msg = std::make_unique<MsgContent>(std::move(msg_list_.front()));
    msg_list_.pop_front();
    const std::size_t cost = costOf(*msg);
    total_bytes_ -= cost < total_bytes_ ? cost : total_bytes_;
    if (msg->onLink()) {
        auto it = links_.find(msg->link_id);
        if (it != links_.end()) {
            LinkQuota& quota = it->second;
            quota.messages -= quota.messages > 0 ? 1 : 0;
            quota.bytes -= cost < quota.bytes ? cost : quota.bytes;
            if (idle(quota)) links_.erase(it);
        }
    }
    collectResumesLocked(resume);
    return msg;
}

std::unique_ptr<MsgContent> CMsgIssue::getMsg() {
    std::vector<uint16_t> resume;
    std::unique_ptr<MsgContent> msg;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (msg_list_.empty()) return nullptr;
        msg = popLocked(resume);
    }
    resumeLinks(resume);
    return msg;
}

std::unique_ptr<MsgContent> CMsgIssue::waitMsg(std::optional<Clock::time_point> deadline) {
    std::vector<uint16_t> resume;
    std::unique_ptr<MsgContent> msg;
    {
        std::unique_lock<std::mutex> lock(queue_mutex_);
        auto ready = [this] { return wake_ || (dispatching_ && !msg_list_.empty()); };
        ++waiting_workers_;
        if (deadline) {
            queue_cond_.wait_until(lock, *deadline, ready);
        } else {
            queue_cond_.wait(lock, ready);
        }
        --waiting_workers_;
        wake_ = false;
        if (!dispatching_ || msg_list_.empty()) return nullptr;
        msg = popLocked(resume);
        backlogged_.store(!msg_list_.empty(), std::memory_order_relaxed);
        worker_busy_ = true;
    }
    resumeLinks(resume);
    return msg;
}

void CMsgIssue::finished() {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        worker_busy_ = false;
    }
    idle_cond_.notify_all();
}

std::size_t CMsgIssue::stopAndClear() {
    std::vector<uint16_t> resume;
    std::size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        intake_open_ = false;
        dispatching_ = false;
        dropped = msg_list_.size();
        msg_list_.clear();
        total_bytes_ = 0;
        for (uint16_t link : paused_links_) resume.push_back(link);
        paused_links_.clear();
        links_.clear();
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
    auto it = links_.find(link_id);
    if (it == links_.end()) return;
    it->second.paused = false;
    it->second.pausing = false;
    it->second.resume_pending = false;
    if (idle(it->second)) links_.erase(it);
}

void CMsgIssue::awaitOnLink(uint16_t link_id) {
    std::vector<uint16_t> resume;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        links_[link_id].awaiting += 1;
        collectResumesLocked(resume);
    }
    resumeLinks(resume);
}

void CMsgIssue::awaitEnded(uint16_t link_id) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    auto it = links_.find(link_id);
    if (it == links_.end()) return;
    it->second.awaiting -= it->second.awaiting > 0 ? 1 : 0;
    if (idle(it->second)) links_.erase(it);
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

uint64_t CMsgIssue::droppedLinkMessages() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return dropped_link_messages_;
}

uint64_t CMsgIssue::droppedDatagrams() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return dropped_datagrams_;
}

std::size_t CMsgIssue::size() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return msg_list_.size();
}

std::size_t CMsgIssue::queuedBytes() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return total_bytes_;
}
