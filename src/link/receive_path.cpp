// Receive path: every message from a TCP link or the UDP client endpoint is
// sorted at once. Requests and tool messages go to the inbound queue; answers
// wake their waiting senders. The worker thread empties the queue.
#include "link/receive_path.h"

#include <cstring>

#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "link/semaphore.h"

bool isToolPortText(const char* port) {
    return port != nullptr && std::strcmp(port, "5678") == 0;
}

const char* plainPeerIp(const char* ip) {
    static constexpr char kMappedPrefix[] = "::ffff:";
    if (ip != nullptr && strncasecmp(ip, kMappedPrefix, sizeof(kMappedPrefix) - 1) == 0 &&
        std::strchr(ip + sizeof(kMappedPrefix) - 1, '.') != nullptr) {
        return ip + sizeof(kMappedPrefix) - 1;
    }
    return ip;
}

void RecvCallback(uint16_t socket_id, uint16_t /*reserved*/, ZIRU_HEAD_Para head, uint32_t len,
                  uint8_t* body, char* ip, char* port) {
    // Runs on the link library's threads: nothing may escape into them.
    try {
        SDKManager* manager = SDKManager::getSDKManagerInstance();
        // Peers that may not use the tool port are dropped before anything is queued.
        if (ip != nullptr && isToolPortText(port) && !manager->admitToolPeer(socket_id, ip)) {
            return;
        }
        manager->HandleContext(head, body, len, ip, port);
    } catch (...) {
    }
}

void SDKManager::HandleContext(ZIRU_HEAD_Para head, uint8_t* body, uint32_t len, const char* ip,
                               const char* port) {
    try {
        if (ip != nullptr && isToolPortText(port)) {
            CMsgIssue::getMsgIssueInstance()->AddMsg(head, len, body, ip, port, true);
            return;
        }
        if (head.status == 0) {
            CMsgIssue::getMsgIssueInstance()->AddMsg(head, len, body, ip, port, false);
            return;
        }
        completePendingRequest(head, body, len, ip);
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]HandleContext函数执行异常！head.cmd=%d, data=%s", head.cmd,
                      body != nullptr ? reinterpret_cast<const char*>(body) : "");
    }
}

void SDKManager::completePendingRequest(const ZIRU_HEAD_Para& head, const uint8_t* body,
                                        uint32_t len, const char* ip) {
    // Copied before the lock is taken, so the lock covers only the lookup and store.
    std::string data = copyBody(body, len);
    const char* peer = plainPeerIp(ip);
    std::lock_guard<std::mutex> lock(msg_mutex_);
    auto it = msg_record_map_.find(MsgContext{head.cmd, head.session_id});
    if (it == msg_record_map_.end()) return;
    MsgResponse& response = *it->second;
    // Session ids are easy to guess: only the peer the command went to may answer it.
    if (!response.expected_ip.empty() &&
        (peer == nullptr || response.expected_ip != plainPeerIp(peer))) {
        return;
    }
    response.status = head.status;
    if (len != 0 && body != nullptr) response.data = std::move(data);
    if (response.sem != nullptr) response.sem->signal();
}

void SDKManager::ToolMsgIssueThread() {
    CMsgIssue* queue = CMsgIssue::getMsgIssueInstance();
    for (;;) {
        std::unique_ptr<MsgContent> msg = queue->waitMsg();
        ToolProtocolIssue(msg.get());
    }
}
