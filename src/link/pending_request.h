// The table of commands that wait for their answer.
#ifndef VIVAVEVADAZID_LINK_PENDING_REQUEST_H
#define VIVAVEVADAZID_LINK_PENDING_REQUEST_H

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/sdk_constants.h"
#include "link/semaphore.h"
#include "zedurov/ziru_link.h"

/// Link value of the commands sent on the UDP endpoint: they address a MAC,
/// and their answers may come on either UDP endpoint.
inline constexpr uint32_t kDatagramLink = 0x10000;

/// Key of a pending request: the link it went out on, its command code and its
/// session id. Only an answer on that link completes it.
struct MsgContext {
    uint32_t link = 0;
    uint16_t cmd = 0;
    uint32_t session_id = 0;

    bool operator<(const MsgContext& other) const {
        if (link != other.link) return link < other.link;
        return cmd != other.cmd ? cmd < other.cmd : session_id < other.session_id;
    }
};

/// The slot in which a pending request receives its answer, or the reason it
/// ended without one. Shared by the table and the waiter, so a waiter that
/// gave up never leaves a dangling pointer behind.
struct MsgResponse {
    std::mutex mutex;
    bool done = false;
    int failure = 0;  // a return code when the request ended without an answer
    uint16_t status = 0x4F4B;
    std::string data;
    Semaphore sem{0};
    /// Called instead of waking a waiter (asynchronous senders), outside every lock.
    std::function<void(MsgResponse&)> on_done;
};

/// Requests that wait for an answer. The table is split by session id into
/// shards, each with its own lock held only for its own map, so that callers
/// on many threads and the link threads that complete their requests seldom
/// meet on one lock.
class PendingRequests {
  public:
    /// Most requests that may wait at once (one per application thread in a
    /// command, plus the tool relays): each holds its answer until it ends.
    static constexpr std::size_t kMaxEntries = 65536;

    /// Enters a request; null when kMaxEntries wait already.
    std::shared_ptr<MsgResponse> add(const MsgContext& key,
                                     std::function<void(MsgResponse&)> on_done = nullptr);
    /// Removes the entry, if it is still there.
    void remove(const MsgContext& key);
    /// Stores an answer into the entry of (link, cmd, session id) and wakes its
    /// waiter; false when nobody waits for it.
    bool complete(uint32_t link, const ZIRU_HEAD_Para& head, std::string data, bool has_body);
    /// Ends every request of a link (or all of them) with the code.
    std::size_t failLink(uint32_t link, int code);
    std::size_t failAll(int code);

    std::size_t size();
    bool contains(uint16_t cmd, uint32_t session_id);

  private:
    using Entries = std::map<MsgContext, std::shared_ptr<MsgResponse>>;
    struct alignas(64) Shard {
        std::mutex mutex;
        Entries entries;
    };
    static constexpr std::size_t kShards = 16;

    static void finish(MsgResponse& slot);
    Shard& shardOf(const MsgContext& key) { return shards_[key.session_id % kShards]; }

    std::array<Shard, kShards> shards_;
    std::atomic<std::size_t> entries_{0};
};

#endif  // VIVAVEVADAZID_LINK_PENDING_REQUEST_H
