// Pending requests: entered before the send, completed by an answer on the
// link the request went out on, or ended when that link closes or the SDK stops.
#include <vector>

#include "link/pending_request.h"

std::shared_ptr<MsgResponse> PendingRequests::add(const MsgContext& key,
                                                  std::function<void(MsgResponse&)> on_done) {
    auto slot = std::make_shared<MsgResponse>();
    slot->on_done = std::move(on_done);
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[key] = slot;
    return slot;
}

void PendingRequests::remove(const MsgContext& key) {
    std::shared_ptr<MsgResponse> slot;  // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    slot = std::move(it->second);
    entries_.erase(it);
}

void PendingRequests::finish(MsgResponse& slot) {
    std::function<void(MsgResponse&)> on_done;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.done = true;
        on_done = std::move(slot.on_done);
    }
    if (on_done) {
        on_done(slot);
    } else {
        slot.sem.signal();
    }
}

bool PendingRequests::complete(uint32_t link, const ZIRU_HEAD_Para& head, std::string data,
                               bool has_body) {
    std::shared_ptr<MsgResponse> slot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(MsgContext{link, head.cmd, head.session_id});
        if (it == entries_.end()) return false;
        slot = std::move(it->second);
        entries_.erase(it);
    }
    // The waiter is woken after the table's lock is released.
    {
        std::lock_guard<std::mutex> lock(slot->mutex);
        slot->status = head.status;
        if (has_body) slot->data = std::move(data);
    }
    finish(*slot);
    return true;
}

std::size_t PendingRequests::failLink(uint32_t link, int code) {
    std::vector<std::shared_ptr<MsgResponse>> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.lower_bound(MsgContext{link, 0, 0});
        while (it != entries_.end() && it->first.link == link) {
            ended.push_back(std::move(it->second));
            it = entries_.erase(it);
        }
    }
    for (auto& slot : ended) {
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            slot->failure = code;
        }
        finish(*slot);
    }
    return ended.size();
}

std::size_t PendingRequests::failAll(int code) {
    std::map<MsgContext, std::shared_ptr<MsgResponse>> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended.swap(entries_);
    }
    for (auto& entry : ended) {
        MsgResponse& slot = *entry.second;
        {
            std::lock_guard<std::mutex> lock(slot.mutex);
            slot.failure = code;
        }
        finish(slot);
    }
    return ended.size();
}

std::size_t PendingRequests::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

bool PendingRequests::contains(uint16_t cmd, uint32_t session_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : entries_) {
        if (entry.first.cmd == cmd && entry.first.session_id == session_id) return true;
    }
    return false;
}
