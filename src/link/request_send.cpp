// Sending a command and waiting for its answer.
#include <cstring>

#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "discovery/lan_messages.h"
#include "link/semaphore.h"

namespace {

long long timeoutMilliseconds(int timeout_seconds) {
    if (timeout_seconds < 0) timeout_seconds = 0;
    if (timeout_seconds > kMaxTimeoutSeconds) timeout_seconds = kMaxTimeoutSeconds;
    return static_cast<long long>(timeout_seconds) * 1000;
}

}  // namespace

uint32_t SDKManager::getSessionId() {
    std::lock_guard<std::mutex> lock(session_mutex_);
    return session_id_++;
}

void SDKManager::DeleteMsgRecord(MsgContext key) {
    std::lock_guard<std::mutex> lock(msg_mutex_);
    msg_record_map_.erase(key);
}

namespace {

// What a sender takes out of its pending entry after the wait.
struct TakenAnswer {
    uint16_t status = kStatusOk;
    std::string data;
};

}  // namespace

// The exchange shared by both ways of sending: register the pending entry, send,
// wait, then take the answer and erase the entry in one locked step (a late
// duplicate answer may be written into the slot on a link thread meanwhile).
// send_ret receives what the link library's send returned.
template <typename SendFn>
static int exchange(std::mutex& msg_mutex,
                    std::map<MsgContext, std::unique_ptr<MsgResponse>>& records,
                    const ZIRU_HEAD_Para& head, const char* expected_ip, std::string& answer,
                    long long wait_ms, bool wait_for_answer, ZIRU_BOOL& send_ret, SendFn&& send) {
    Semaphore sem(0);
    const MsgContext key{head.cmd, head.session_id};
    {
        auto response = std::make_unique<MsgResponse>();
        response->sem = &sem;
        if (expected_ip != nullptr) response->expected_ip = expected_ip;
        std::lock_guard<std::mutex> lock(msg_mutex);
        records[key] = std::move(response);
    }
    auto take = [&]() {
        TakenAnswer taken;
        std::lock_guard<std::mutex> lock(msg_mutex);
        auto it = records.find(key);
        if (it != records.end()) {
            taken.status = it->second->status;
            taken.data = std::move(it->second->data);
            records.erase(it);
        }
        return taken;
    };
    try {
        send_ret = send();
    } catch (...) {
        take();  // the entry points at this call's semaphore: never leave it behind
        throw;
    }
    if (send_ret != ZIRU_TRUE) {
        take();
        return SDK_ERR_SEND_FAILED;
    }
    if (!wait_for_answer) {
        take();
        return SDK_OK;
    }
    const bool answered = sem.wait_for(wait_ms) == 0;
    TakenAnswer taken = take();
    if (!answered) return SDK_ERR_TIMEOUT;
    if (taken.status != kStatusOk) return SDK_ERR_DEVICE_STATUS;
    answer = std::move(taken.data);
    return SDK_OK;
}

int SDKManager::SDKSendCommon(const char* ip, uint16_t port, ZIRU_HEAD_Para head, const char* body,
                              std::string& answer, int timeout) {
    const char* peer = ip != nullptr ? ip : "";
    const uint32_t body_len = body != nullptr ? static_cast<uint32_t>(std::strlen(body)) : 0;
    ZIRU_BOOL ret = ZIRU_FALSE;
    const int result =
        exchange(msg_mutex_, msg_record_map_, head, peer, answer, timeoutMilliseconds(timeout),
                 true, ret, [&]() {
                     return ziRU_TcpSendBy_IPPORT(peer, port, &head, 0, body_len,
                                                  reinterpret_cast<const uint8_t*>(body), 0);
                 });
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
        msg_mutex_, msg_record_map_, head, nullptr, answer, timeoutMilliseconds(timeout),
        head.cmd != kSearchCmd, ret, [&]() -> ZIRU_BOOL {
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
