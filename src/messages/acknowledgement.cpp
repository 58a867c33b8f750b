// Acknowledgements of device requests.
#include "messages/acknowledgement.h"

#include <cstdlib>

#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"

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

ZIRU_BOOL sendAnswer(const char* peer, uint16_t port, ZIRU_HEAD_Para head,
                     const std::string& body) {
    head.status = kStatusOk;
    return ziRU_TcpSendBy_IPPORT(peer, port, &head, 0, static_cast<uint32_t>(body.size()),
                                 reinterpret_cast<const uint8_t*>(body.data()), 0);
}

void SDKManager::ResponseDataIssue(int count, const char* ip, const char* port,
                                   ZIRU_HEAD_Para head) {
    const uint16_t port_number = portFromText(port);
    const char* peer = ip != nullptr ? ip : "";
    const ZIRU_BOOL ret = sendAnswer(peer, port_number, head, acknowledgementBody(count));
    if (ret == ZIRU_TRUE) registry_.noteAcknowledgement(static_cast<int32_t>(head.device_id));
    if (ret != ZIRU_TRUE) {
        SDK_LOG_ERROR(
            "[%s:%d:%s]ResponseDataIssue()->ziRU_TcpSendBy_IPPORT发送失败ret=%d，ip=%s,port=%d,cmd="
            "%d",
            ret, peer, static_cast<int>(port_number), static_cast<int>(head.cmd));
    }
}
