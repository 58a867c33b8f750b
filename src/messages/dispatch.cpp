// Dispatch of queued messages: tool messages are relayed, device requests go
// to the handler of their command code.
#include "messages/dispatch.h"

#include <string>

#include "common/sdk_log.h"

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

void Dispatcher::ToolProtocolIssue(const MsgContent& msg) {
    const auto key = static_cast<int32_t>(msg.head.device_id);
    try {
        const std::string device_id = std::to_string(msg.head.device_id);
        if (msg.is_tool) {
            tool_relay_.relayToolMessage(msg, device_id.c_str());
            return;
        }
        // The request and its acknowledgements are counted in one update.
        acks_.beginMessage();
        handleRequest(msg, device_id.c_str());
        registry_.noteRequest(key, DeviceRegistry::nowMs(), acks_.endMessage());
    } catch (...) {
        for (unsigned sent = acks_.endMessage(); sent > 0; --sent)
            registry_.noteAcknowledgement(key);
        LOG_LINE_ERROR("[%s:%d:%s]ToolProtocolIssue处理异常！");
    }
}

void Dispatcher::handleRequest(const MsgContent& msg, const char* id) {
    switch (msg.head.cmd) {
        case kRegistration:
            registration_.HandleDeviceDiscovery(msg);
            break;
        case kTimeRequest:
            relays_.HandleTime(msg, id);
            break;
        case kStatus:
            relays_.HandleStatus(msg, id);
            break;
        case kBusinessEvent:
            relays_.HandleEvent(msg, id);
            break;
        case kLogin:
            registration_.HandleDeviceOnline(msg);
            break;
        case kEntryRecord:
            relays_.HandleInRecord(msg, id);
            break;
        case kExitRecord:
            relays_.HandleOutRecord(msg, id);
            break;
        case kPayment:
            relays_.HandleCharge(msg, id);
            break;
        case kPassAuthorisation:
            relays_.HandleAuth(msg, id);
            break;
        default:
            break;  // not a request this system handles: dropped silently
    }
}
