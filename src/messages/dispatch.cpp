// Dispatch of queued messages: tool messages are relayed, device requests go
// to the handler of their command code.
#include <string>

#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"

namespace {

// Command codes of the device requests that have a handler.
enum DeviceRequest : uint16_t {
    kRegistration = 1797,
    kTimeRequest = 1832,
    kStatus = 1908,
    kBusinessEvent = 1928,
    kLogin = 1956,
    kEntryRecord = 2112,
    kExitRecord = 2113,
    kPayment = 2171,
    kPassAuthorisation = 2175,
};

}  // namespace

void SDKManager::ToolProtocolIssue(MsgContent* msg) {
    if (msg == nullptr) return;
    try {
        const std::string device_id = std::to_string(msg->head.device_id);
        current_link_id_ = msg->on_link ? msg->link_id : 0;
        if (msg->is_tool) {
            relayToolMessage(*msg, device_id.c_str());
            return;
        }
        const char* id = device_id.c_str();
        const char* ip = msg->ip.c_str();
        const char* port = msg->port.c_str();
        const char* data = msg->data.c_str();
        const auto len = static_cast<uint32_t>(msg->data.size());
        const ZIRU_HEAD_Para& head = msg->head;
        switch (head.cmd) {
            case kRegistration:
                HandleDeviceDiscovery(ip, port, head, data);
                break;
            case kTimeRequest:
                HandleTime(id, ip, port, head, data, len);
                break;
            case kStatus:
                HandleStatus(id, ip, port, head, data, len);
                break;
            case kBusinessEvent:
                HandleEvent(id, ip, port, head, data, len);
                break;
            case kLogin:
                HandleDeviceOnline(ip, port, head, data);
                break;
            case kEntryRecord:
                HandleInRecord(id, ip, port, head, data, len);
                break;
            case kExitRecord:
                HandleOutRecord(id, ip, port, head, data, len);
                break;
            case kPayment:
                HandleCharge(id, ip, port, head, data, len);
                break;
            case kPassAuthorisation:
                HandleAuth(id, data, len);
                break;
            default:
                break;  // not a request this system handles: dropped silently
        }
        registry_.noteRequest(static_cast<int32_t>(head.device_id), DeviceRegistry::nowMs());
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]ToolProtocolIssue处理异常！");
    }
}
