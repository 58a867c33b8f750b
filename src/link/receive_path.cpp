// Receive path: every message from a TCP link or the UDP client endpoint is
// sorted at once. Requests and tool messages go to the inbound queue; answers
// wake their waiting senders. The worker thread empties the queue.
#include "link/receive_path.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>

#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"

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
        if (manager->isUdpClientSocket(socket_id)) {
            manager->HandleContext(head, body, len, ip, port);
        } else {
            manager->handleLinkMessage(socket_id, head, body, len, ip, port);
        }
    } catch (...) {
    }
}

bool SDKManager::isUdpClientSocket(uint16_t socket_id) const {
    return udp_client_id_.load() == static_cast<int>(socket_id);
}

namespace {

// Logs the datagrams dropped over the queue's bound, at most once a second.
void noteDroppedDatagram(const LogBaseImpl* logger) {
    static std::atomic<int64_t> last_log_second{0};
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = last_log_second.load();
    if (now == last || !last_log_second.compare_exchange_strong(last, now)) return;
    SDK_LOG_AT_(
        logger, Error, "[%s:%d:%s]接收队列已满，丢弃UDP设备请求，累计丢弃%llu条",
        static_cast<unsigned long long>(CMsgIssue::getMsgIssueInstance()->droppedDatagrams()));
}

}  // namespace

void SDKManager::HandleContext(ZIRU_HEAD_Para head, uint8_t* body, uint32_t len, const char* ip,
                               const char* port) {
    try {
        const bool is_tool = ip != nullptr && isToolPortText(port);
        if (is_tool || head.status == 0) {
            CMsgIssue* queue = CMsgIssue::getMsgIssueInstance();
            const uint64_t dropped = queue->droppedDatagrams();
            if (!queue->addDatagram(head, len, body, ip, port, is_tool) &&
                queue->droppedDatagrams() != dropped) {
                noteDroppedDatagram(logger_.load());
            }
            return;
        }
        completePendingRequest(head, body, len, ip);
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]HandleContext函数执行异常！head.cmd=%d, data=%s", head.cmd,
                      body != nullptr ? reinterpret_cast<const char*>(body) : "");
    }
}

void SDKManager::handleLinkMessage(uint16_t link_id, ZIRU_HEAD_Para head, uint8_t* body,
                                   uint32_t len, const char* ip, const char* port) {
    try {
        const bool is_tool = ip != nullptr && isToolPortText(port);
        if (is_tool || head.status == 0) {
            CMsgIssue::getMsgIssueInstance()->addFromLink(link_id, head, len, body, ip, port,
                                                          is_tool);
            return;
        }
        completeLinkAnswer(link_id, head, body, len);
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]HandleContext函数执行异常！head.cmd=%d, data=%s", head.cmd,
                      body != nullptr ? reinterpret_cast<const char*>(body) : "");
    }
}

void SDKManager::completePendingRequest(const ZIRU_HEAD_Para& head, const uint8_t* body,
                                        uint32_t len, const char* /*ip*/) {
    // Answers to commands sent by socket id address a MAC; either UDP endpoint
    // may carry them.
    pending_.complete(kDatagramLink, head, copyBody(body, len), len != 0 && body != nullptr);
}

void SDKManager::completeLinkAnswer(uint16_t link_id, const ZIRU_HEAD_Para& head,
                                    const uint8_t* body, uint32_t len) {
    pending_.complete(link_id, head, copyBody(body, len), len != 0 && body != nullptr);
}

void SDKManager::ToolMsgIssueThread() {
    ::pthread_setname_np(::pthread_self(), "sdk-worker");
    CMsgIssue* queue = CMsgIssue::getMsgIssueInstance();
    queue->setWorkerThread(std::this_thread::get_id());
    for (;;) {
        // Nothing may end this thread: whatever a message raises is logged.
        try {
            std::unique_ptr<MsgContent> msg = queue->waitMsg(tool_relay_.nextDeadline());
            tool_relay_.expire(pending_, ToolRelay::Clock::now());
            if (msg) {
                ToolProtocolIssue(msg.get());
                msg.reset();
                queue->finished();
            }
        } catch (const std::exception& e) {
            queue->finished();
            SDK_LOG_ERROR("[%s:%d:%s]工作线程处理消息异常：%s", e.what());
        } catch (...) {
            queue->finished();
            SDK_LOG_ERROR("[%s:%d:%s]工作线程处理消息异常：%s", "未知异常");
        }
    }
}

int SDKManager::setInboundLimits(unsigned int link_messages, unsigned int link_bytes,
                                 unsigned int total_bytes) {
    CMsgIssue* queue = CMsgIssue::getMsgIssueInstance();
    InboundLimits limits = queue->limits();
    if (link_messages != 0) limits.link_messages = link_messages;
    if (link_bytes != 0) limits.link_bytes = link_bytes;
    if (total_bytes != 0) limits.total_bytes = total_bytes;
    queue->setLimits(limits);
    SDK_LOG_INFO("[%s:%d:%s]接收队列上限：每连接%u条消息、%u字节，总计%u字节",
                 static_cast<unsigned>(limits.link_messages),
                 static_cast<unsigned>(limits.link_bytes),
                 static_cast<unsigned>(limits.total_bytes));
    return SDK_OK;
}
