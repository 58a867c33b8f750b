/*
 * Splits received messages twice: by source, with the UDP client's socket going to HandleContext
 * and other sockets to handleLinkMessage, and then by kind. Both routes use the same test for
 * kind: a tool message or a head with status 0 is queued, and the rest are treated as answers to
 * commands sent earlier. Each route compares the queue's drop counter around the add to decide
 * whether a drop gets logged.
 */
#include "link/receive_path.h"

#include <cstring>

#include "common/sdk_log.h"

// The match is on exact text, so "05678" is not the tool port. A null port gives false before
// strcmp could read it.
bool isToolPortText(const char* port) {
    return port != nullptr && std::strcmp(port, "5678") == 0;
}

void ReceivePath::receive(uint16_t socket_id, ZIRU_HEAD_Para head, uint8_t* body, uint32_t len,
                          const char* ip, const char* port) {
    // Peers that may not use the tool port are dropped before anything is queued.
    if (ip != nullptr && isToolPortText(port) && !tool_peers_.admitToolPeer(socket_id, ip)) {
        return;
    }
    if (transport_.isUdpClientSocket(socket_id)) {
        HandleContext(head, body, len, ip, port);
    } else {
        handleLinkMessage(socket_id, head, body, len, ip, port);
    }
}

// Logs the datagrams dropped over the queue's bound, at most once a second.
void ReceivePath::noteDroppedDatagram() {
    if (!datagram_drop_lines_.pass()) return;
    LOG_LINE_ERROR("[%s:%d:%s]接收队列已满，丢弃UDP设备请求，累计丢弃%llu条",
                   static_cast<unsigned long long>(inbound_.queue().droppedDatagrams()));
}

void ReceivePath::HandleContext(ZIRU_HEAD_Para head, uint8_t* body, uint32_t len, const char* ip,
                                const char* port) {
    try {
        // The tool test comes before the status, so a tool message with a nonzero status is still
        // queued and cannot complete a pending request.
        const bool is_tool = ip != nullptr && isToolPortText(port);
        if (is_tool || head.status == 0) {
            queueDatagram(head, body, len, ip, port, is_tool);
            return;
        }
        completeDatagramAnswer(head, body, len);
    } catch (...) {
        LOG_LINE_ERROR("[%s:%d:%s]HandleContext函数执行异常！head.cmd=%d, data=%s", head.cmd,
                       body != nullptr ? reinterpret_cast<const char*>(body) : "");
    }
}

void ReceivePath::queueDatagram(ZIRU_HEAD_Para head, uint8_t* body, uint32_t len, const char* ip,
                                const char* port, bool is_tool) {
    CMsgIssue& queue = inbound_.queue();
    // Read before the add, because a false return alone does not say that the bound was hit; only
    // a moved counter does.
    const uint64_t dropped = queue.droppedDatagrams();
    if (!queue.addDatagram(head, len, body, ip, port, is_tool) &&
        queue.droppedDatagrams() != dropped) {
        noteDroppedDatagram();
    }
}

void ReceivePath::handleLinkMessage(uint16_t link_id, ZIRU_HEAD_Para head, uint8_t* body,
                                    uint32_t len, const char* ip, const char* port) {
    try {
        const bool is_tool = ip != nullptr && isToolPortText(port);
        if (is_tool || head.status == 0) {
            CMsgIssue& queue = inbound_.queue();
            // In the condition below, pass() stands last, so only a counted drop uses up that
            // second's log line.
            const uint64_t dropped = queue.droppedLinkMessages();
            if (!queue.addFromLink(link_id, head, len, body, ip, port, is_tool) &&
                queue.droppedLinkMessages() != dropped && link_drop_lines_.pass()) {
                LOG_LINE_ERROR(
                    "[%s:%d:%s]接收队列已达上限，丢弃设备请求（未应答，设备将重发），累计丢弃%"
                    "llu条",
                    static_cast<unsigned long long>(queue.droppedLinkMessages()));
            }
            return;
        }
        // The link id goes along because SDKSendCommon enters its request under the link it sends
        // on.
        pending_.complete(link_id, head, copyBody(body, len), len != 0 && body != nullptr);
    } catch (...) {
        LOG_LINE_ERROR("[%s:%d:%s]HandleContext函数执行异常！head.cmd=%d, data=%s", head.cmd,
                       body != nullptr ? reinterpret_cast<const char*>(body) : "");
    }
}

void ReceivePath::completeDatagramAnswer(const ZIRU_HEAD_Para& head, const uint8_t* body,
                                         uint32_t len) {
    // SDKSendCommonBySocketId enters its requests under this same constant, so both must change
    // together.
    pending_.complete(kDatagramLink, head, copyBody(body, len), len != 0 && body != nullptr);
}
