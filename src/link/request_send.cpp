// Sending a command and waiting for its answer.
#include <cstring>
#include <random>

#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "discovery/lan_messages.h"

namespace {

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
// from its inbound quota (see CMsgIssue::awaitOnLink); other threads need no
// exemption, as the worker drains the queue for them.
class AwaitFromWorker {
  public:
    explicit AwaitFromWorker(uint16_t link)
        : queue_(CMsgIssue::getMsgIssueInstance()), link_(link), active_(queue_->onWorkerThread()) {
        if (active_) queue_->awaitOnLink(link_);
    }
    ~AwaitFromWorker() {
        if (active_) queue_->awaitEnded(link_);
    }
    AwaitFromWorker(const AwaitFromWorker&) = delete;
    AwaitFromWorker& operator=(const AwaitFromWorker&) = delete;

  private:
    CMsgIssue* const queue_;
    const uint16_t link_;
    const bool active_;
};

}  // namespace

uint32_t SDKManager::randomSessionStart() {
    std::random_device source;
    return static_cast<uint32_t>(source());
}

uint32_t SDKManager::getSessionId() {
    return session_id_.fetch_add(1, std::memory_order_relaxed);
}

void SDKManager::DeleteMsgRecord(MsgContext key) {
    pending_.remove(key);
}

int SDKManager::SDKSendCommon(const char* ip, uint16_t port, ZIRU_HEAD_Para head, const char* body,
                              std::string& answer, int timeout) {
    const char* peer = ip != nullptr ? ip : "";
    const uint32_t body_len = body != nullptr ? static_cast<uint32_t>(std::strlen(body)) : 0;
    ZIRU_BOOL ret = ZIRU_FALSE;
    int result = SDK_ERR_SEND_FAILED;
    // The device's link on the nominal port: its answer must come back on it.
    uint16_t link = 0;
    ret = ziRU_FindLink(peer, port, &link);
    if (ret == ZIRU_TRUE) {
        // From a callback the worker cannot drain the device's requests, and
        // the answer comes behind them: the link may not stay paused meanwhile.
        const AwaitFromWorker awaiting(link);
        result = exchange(pending_, MsgContext{link, head.cmd, head.session_id}, answer,
                          timeoutMilliseconds(timeout), true, ret, [&]() {
                              return ziRU_SendByLinkId(link, &head, body_len,
                                                       reinterpret_cast<const uint8_t*>(body));
                          });
    }
    if (result == SDK_ERR_SEND_FAILED) {
        SDK_LOG_ERROR(
            "[%s:%d:%s]SDKSendCommon()->ziRU_TcpSendBy_IPPORT发送失败ret=%d，ip=%s,port=%d,cmd=%d",
            ret, peer, port, head.cmd);
    }
    return result;
}

int SDKManager::SDKSendCommonBySocketId(ZIRU_HEAD_Para head, const char* body, std::string& answer,
                                        int timeout) {
    const std::size_t body_len = body != nullptr ? std::strlen(body) : 0;
    ZIRU_BOOL ret = ZIRU_FALSE;
    const int result = exchange(
        pending_, MsgContext{kDatagramLink, head.cmd, head.session_id}, answer,
        timeoutMilliseconds(timeout), head.cmd != kSearchCmd, ret, [&]() -> ZIRU_BOOL {
            // The endpoint takes a 16-bit length: a longer body is refused
            // rather than sent truncated.
            if (body_len > 0xFFFF) return ZIRU_FALSE;
            return ziRU_SendBySocketId(udp_socket_id_, &head, 0, static_cast<uint16_t>(body_len),
                                       reinterpret_cast<const uint8_t*>(body));
        });
    if (result == SDK_ERR_SEND_FAILED) {
        SDK_LOG_ERROR(
            "[%s:%d:%s]SDKSendCommonBySocketId()->ziRU_SendBySocketId发送失败ret=%d，cmd=%d", ret,
            head.cmd);
    }
    return result;
}
