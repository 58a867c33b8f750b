// Pending requests: entered before the send, completed by an answer on the
// link the request went out on, or ended when that link closes or the SDK stops.
#include <vector>

#include "link/pending_request.h"

std::shared_ptr<MsgResponse> PendingRequests::add(const MsgContext& key,
                                                  std::function<void(MsgResponse&)> on_done) {
    // The count is raised before it is tested, so callers racing on different shards cannot pass
    // the bound together: with 65535 waiting, two calls read 65535 and 65536, and only the first
    // goes on.
    if (entries_.fetch_add(1) >= kMaxEntries) {
        entries_.fetch_sub(1);
        return nullptr;
    }
    auto slot = std::make_shared<MsgResponse>();
    slot->on_done = std::move(on_done);
    std::shared_ptr<MsgResponse> replaced;  // a key entered twice: the older one is dropped
    Shard& shard = shardOf(key);
    std::lock_guard<std::mutex> lock(shard.mutex);
    std::shared_ptr<MsgResponse>& entry = shard.entries[key];
    if (entry) {
        replaced = std::move(entry);
        // The new request was counted on entry, so the replaced one gives its count back and the
        // total stays at one per entry.
        entries_.fetch_sub(1);
    }
    entry = slot;
    return slot;
}

// Takes the request out without finishing it: no waiter is signalled and on_done does not run. A
// key that an answer or a closing link has already taken out is ignored.
void PendingRequests::remove(const MsgContext& key) {
    std::shared_ptr<MsgResponse> slot;  // released after the lock
    Shard& shard = shardOf(key);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.entries.find(key);
    if (it == shard.entries.end()) return;
    slot = std::move(it->second);
    shard.entries.erase(it);
    entries_.fetch_sub(1);
}

// Callers first take the slot out of the table and store its result, because done tells a waiter
// that the other fields are ready. The callback is moved out so that it runs without the slot's
// mutex.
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
    const MsgContext key{link, head.cmd, head.session_id};
    std::shared_ptr<MsgResponse> slot;
    {
        Shard& shard = shardOf(key);
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto it = shard.entries.find(key);
        if (it == shard.entries.end()) return false;
        // Finding and erasing under one lock decides who ends the request: a second answer with
        // the same key finds nothing and returns false.
        slot = std::move(it->second);
        shard.entries.erase(it);
        entries_.fetch_sub(1);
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
    for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        // Keys sort by link first, so a link's entries are adjacent in each shard and start at or
        // after {link, 0, 0}. Every shard is visited because session ids spread them: 17 falls in
        // shard 1, 18 in shard 2.
        auto it = shard.entries.lower_bound(MsgContext{link, 0, 0});
        while (it != shard.entries.end() && it->first.link == link) {
            ended.push_back(std::move(it->second));
            it = shard.entries.erase(it);
            entries_.fetch_sub(1);
        }
    }
    // No table lock is held here, so a callback may add or remove requests without deadlock.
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
    std::vector<std::shared_ptr<MsgResponse>> ended;
    for (Shard& shard : shards_) {
        Entries taken;
        {
            std::lock_guard<std::mutex> lock(shard.mutex);
            // Swapping keeps the lock short; the slots are collected after it is released.
            taken.swap(shard.entries);
            entries_.fetch_sub(taken.size());
        }
        for (auto& entry : taken) ended.push_back(std::move(entry.second));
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

// Shards are locked in turn, so under concurrent changes the sum is not a snapshot of one moment.
std::size_t PendingRequests::size() {
    std::size_t total = 0;
    for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        total += shard.entries.size();
    }
    return total;
}

bool PendingRequests::contains(uint16_t cmd, uint32_t session_id) {
    for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        for (const auto& entry : shard.entries) {
            if (entry.first.cmd == cmd && entry.first.session_id == session_id) return true;
        }
    }
    return false;
}
