// Acknowledgements of device requests.
#include "messages/acknowledgement.h"

#include <cstdlib>

#include "core/VIVavevadaZID.h"

std::string acknowledgementBody(int count) {
    constexpr std::size_t kObjectSize = sizeof(kAcknowledgementObject) - 1;
    if (count <= 0) return kAcknowledgementObject;
    std::string body;
    body.reserve(static_cast<std::size_t>(count) * (kObjectSize + 1) + 1);
    body += '[';
    for (int i = 0; i < count; ++i) {
        if (i != 0) body += ',';
        body += kAcknowledgementObject;
    }
    body += ']';
    return body;
}

uint16_t portFromText(const char* port) {
    if (port == nullptr) return 0;
    return static_cast<uint16_t>(std::strtol(port, nullptr, 10));
}

ZIRU_BOOL sendAnswer(const char* peer, uint16_t port, ZIRU_HEAD_Para head, const std::string& body,
                     uint16_t link_id) {
    head.status = kStatusOk;
    const auto size = static_cast<uint32_t>(body.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
    // The request's own link is known: no address parse and no link lookup.
    if (link_id != kNoLink) {
        // With more requests waiting, the answer is left to the link's I/O
        // thread: the worker goes on at once, and the answers that pile up for
        // a link meanwhile go out in one write.
        if (CMsgIssue::getMsgIssueInstance()->backlogged())
            return ziRU_QueueByLinkId(link_id, &head, size, bytes);
        return ziRU_SendByLinkId(link_id, &head, size, bytes);
    }
    return ziRU_TcpSendBy_IPPORT(peer, port, &head, 0, size, bytes, 0);
}

bool answerDevice(const LogBaseImpl* logger, const relays::LogSite& site, const char* ip,
                  const char* port, const ZIRU_HEAD_Para& head, const std::string& body,
                  uint16_t link_id) {
    const uint16_t port_number = portFromText(port);
    const char* peer = ip != nullptr ? ip : "";
    const ZIRU_BOOL ret = sendAnswer(peer, port_number, head, body, link_id);
    if (ret != ZIRU_TRUE) {
        relays::logError(logger, site,
                         "[%s:%d:%s]ResponseDataIssue()->ziRU_TcpSendBy_IPPORT发送失败ret=%d，ip=%"
                         "s,port=%d,cmd=%d",
                         static_cast<int>(ret), peer, static_cast<int>(port_number),
                         static_cast<int>(head.cmd));
    }
    return ret == ZIRU_TRUE;
}

void SDKManager::ResponseDataIssue(int count, const char* ip, const char* port,
                                   ZIRU_HEAD_Para head) {
    if (answerDevice(logger_.load(), relays::LogSite::here(), ip, port, head,
                     acknowledgementBody(count), current_link_id_))
        registry_.noteAcknowledgement(static_cast<int32_t>(head.device_id));
}
