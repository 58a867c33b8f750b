// Sending commands and answers.
#include "link/outbound.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

#include "common/sdk_log.h"
#include "sdk_api_export.h"

namespace {

constexpr uint16_t kSearchCmd = 1793;

long long timeoutMilliseconds(int timeout_seconds) {
    if (timeout_seconds < 0) timeout_seconds = 0;
    if (timeout_seconds > kMaxTimeoutSeconds) timeout_seconds = kMaxTimeoutSeconds;
    return static_cast<long long>(timeout_seconds) * 1000;
}

// The exchange shared by both ways of sending: enter the pending entry, send,
// wait, then remove the entry and read what the slot received. send_ret
// receives what the link library's send returned.
template <typename SendFn>
int exchange(PendingRequests& pending, const MsgContext& key, std::string& answer,
             long long wait_ms, bool wait_for_answer, ZIRU_BOOL& send_ret, SendFn&& send) {
    std::shared_ptr<MsgResponse> slot = pending.add(key);
    if (!slot) {
        send_ret = ZIRU_FALSE;  // the table is full: nothing goes out
        return SDK_ERR_SEND_FAILED;
    }
    try {
        send_ret = send();
    } catch (...) {
        pending.remove(key);
        throw;
    }
    if (send_ret != ZIRU_TRUE) {
        pending.remove(key);
        return SDK_ERR_SEND_FAILED;
    }
    if (!wait_for_answer) {
        pending.remove(key);
        return SDK_OK;
    }
    slot->sem.wait_for(wait_ms);
    std::unique_lock<std::mutex> lock(slot->mutex);
    if (!slot->done) {
        // Whatever ended a request took it out of the table: only one that
        // timed out is still there (or is being answered right now).
        lock.unlock();
        pending.remove(key);
        lock.lock();
    }
    if (!slot->done) return SDK_ERR_TIMEOUT;
    if (slot->failure != 0) return slot->failure;
    if (slot->status != kStatusOk) return SDK_ERR_DEVICE_STATUS;
    answer = std::move(slot->data);
    return SDK_OK;
}

// While a command of the worker thread waits on a link, that link is exempt
// from the inbound quotas (see CMsgIssue::awaitOnLink); other threads need no
// exemption, as the worker drains the queue for them.
class AwaitFromWorker {
  public:
    AwaitFromWorker(Inbound& inbound, uint16_t link)
        : queue_(inbound.queue()), link_(link), active_(inbound.onWorkerThread()) {
        if (active_) queue_.awaitOnLink(link_);
    }
    ~AwaitFromWorker() {
        if (active_) queue_.awaitEnded(link_);
    }
    AwaitFromWorker(const AwaitFromWorker&) = delete;
    AwaitFromWorker& operator=(const AwaitFromWorker&) = delete;

  private:
    CMsgIssue& queue_;
    const uint16_t link_;
    const bool active_;
};

// The state an asynchronous exchange shares with its completion: an answer
// counts only for a frame that was sent, so one that comes before the send has
// returned waits for its result.
struct AsyncSend {
    std::mutex mutex;
    enum { kSending, kSent, kRefused } send = kSending;
    bool early = false;  // the exchange ended before the send returned
    Outbound::Done done;
};

}  // namespace

Outbound::Outbound(PendingRequests& pending, Inbound& inbound, const Transport& transport,
                   const LogSlot& logger)
    : pending_(pending), inbound_(inbound), transport_(transport), logger_(logger) {}

uint32_t Outbound::randomSessionStart() {
    std::random_device source;
    return static_cast<uint32_t>(source());
}

uint32_t Outbound::getSessionId() {
    return session_id_.fetch_add(1, std::memory_order_relaxed);
}

void Outbound::DeleteMsgRecord(MsgContext key) {
    pending_.remove(key);
}

int Outbound::SDKSendCommon(const DeviceRoute& route, ZIRU_HEAD_Para head, const char* body,
                            std::string& answer, int timeout) {
    const uint32_t body_len = body != nullptr ? static_cast<uint32_t>(std::strlen(body)) : 0;
    ZIRU_BOOL ret = ZIRU_FALSE;
    int result = SDK_ERR_SEND_FAILED;
    // A device whose link closed has none until it registers or logs in again.
    if (route.link != kNoLink) {
        // The worker's gathered answers go before it waits.
        if (inbound_.onWorkerThread()) flushAnswers();
        // From a callback the worker cannot drain the device's requests, and
        // the answer comes behind them: the link may not stay paused meanwhile.
        const AwaitFromWorker awaiting(inbound_, route.link);
        result = exchange(pending_, MsgContext{route.link, head.cmd, head.session_id}, answer,
                          timeoutMilliseconds(timeout), true, ret, [&]() {
                              return ziRU_SendByLinkId(route.link, &head, body_len,
                                                       reinterpret_cast<const uint8_t*>(body));
                          });
    }
    if (result == SDK_ERR_SEND_FAILED) {
        LOG_LINE_ERROR(
            "[%s:%d:%s]SDKSendCommon()->ziRU_TcpSendBy_IPPORT发送失败ret=%d，ip=%s,port=%d,cmd=%d",
            ret, route.ip.c_str(), kCommandPort, head.cmd);
    }
    return result;
}

int Outbound::SDKSendCommonBySocketId(ZIRU_HEAD_Para head, const char* body, std::string& answer,
                                      int timeout) {
    const std::size_t body_len = body != nullptr ? std::strlen(body) : 0;
    ZIRU_BOOL ret = ZIRU_FALSE;
    const int result =
        exchange(pending_, MsgContext{kDatagramLink, head.cmd, head.session_id}, answer,
                 timeoutMilliseconds(timeout), head.cmd != kSearchCmd, ret, [&]() -> ZIRU_BOOL {
                     // The endpoint takes a 16-bit length: a longer body is refused
                     // rather than sent truncated.
                     if (body_len > 0xFFFF) return ZIRU_FALSE;
                     return ziRU_SendBySocketId(transport_.udpSocketId(), &head, 0,
                                                static_cast<uint16_t>(body_len),
                                                reinterpret_cast<const uint8_t*>(body));
                 });
    if (result == SDK_ERR_SEND_FAILED) {
        LOG_LINE_ERROR(
            "[%s:%d:%s]SDKSendCommonBySocketId()->ziRU_SendBySocketId发送失败ret=%d，cmd=%d", ret,
            head.cmd);
    }
    return result;
}

bool Outbound::exchangeAsync(uint16_t link, ZIRU_HEAD_Para head, std::string_view body, Done done) {
    if (link == kNoLink) return false;
    const MsgContext key{link, head.cmd, head.session_id};
    auto state = std::make_shared<AsyncSend>();
    state->done = std::move(done);
    const std::shared_ptr<MsgResponse> slot = pending_.add(key, [state](MsgResponse& ended) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->send == AsyncSend::kRefused) return;
            if (state->send == AsyncSend::kSending) {
                state->early = true;  // the sender finishes it once the send returned
                return;
            }
        }
        state->done(ended);
    });
    if (!slot) return false;
    const ZIRU_BOOL ret = ziRU_SendByLinkId(link, &head, static_cast<uint32_t>(body.size()),
                                            reinterpret_cast<const uint8_t*>(body.data()));
    bool early = false;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->send = ret == ZIRU_TRUE ? AsyncSend::kSent : AsyncSend::kRefused;
        early = state->early;
    }
    if (ret != ZIRU_TRUE) {
        pending_.remove(key);
        return false;
    }
    if (early) state->done(*slot);
    return true;
}

void Outbound::cancel(const MsgContext& key) {
    pending_.remove(key);
}

ZIRU_BOOL Outbound::answer(const MsgContent& request, ZIRU_HEAD_Para head, std::string_view body) {
    head.status = kStatusOk;
    const auto size = static_cast<uint32_t>(body.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
    if (request.onLink()) {
        // With more requests waiting, the worker goes on at once and leaves
        // the writing to the link's I/O thread, woken once for the batch.
        if (inbound_.queue().backlogged() && inbound_.onWorkerThread()) {
            const ZIRU_BOOL gathered = ziRU_GatherByLinkId(request.link_id, &head, size, bytes);
            if (++gathered_ >= kMostGathered) flushAnswers();
            return gathered;
        }
        return ziRU_SendByLinkId(request.link_id, &head, size, bytes);
    }
    return ziRU_TcpSendBy_IPPORT(request.ip.c_str(), portFromText(request.port.c_str()), &head, 0,
                                 size, bytes, 0);
}

void Outbound::flushAnswers() {
    if (gathered_ == 0) return;
    gathered_ = 0;
    ziRU_FlushGathered();
}

bool Outbound::closeLink(uint16_t link) {
    return link != kNoLink && ziRU_CloseLink(link) == ZIRU_TRUE;
}

uint16_t portFromText(const char* port) {
    if (port == nullptr) return 0;
    return static_cast<uint16_t>(std::strtol(port, nullptr, 10));
}
