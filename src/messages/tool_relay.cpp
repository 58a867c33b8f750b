// Relay of maintenance-tool messages to the device named in their header.
#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "messages/acknowledgement.h"

namespace {

// How long the relay waits for the device's answer.
constexpr int kRelayTimeoutSeconds = 15;

}  // namespace

void SDKManager::relayToolMessage(const MsgContent& msg, const char* device_id) {
    const std::string device_ip = getIp(device_id);
    if (device_ip.empty()) {
        SDK_LOG_ERROR("[%s:%d:%s]ToolProtocolIssue没有找到对应设备：deviceId=%s", device_id);
        return;
    }
    // A fresh session id pairs the device's answer with this relay, not with
    // whatever the tool counts.
    ZIRU_HEAD_Para device_head = msg.head;
    device_head.session_id = getSessionId();
    std::string answer;
    const int result = SDKSendCommon(device_ip.c_str(), kCommandPort, device_head, msg.data.c_str(),
                                     answer, kRelayTimeoutSeconds);
    if (result != SDK_OK) return;  // the tool gets nothing; a failed send is logged there

    // Back to the tool under its own session id; the result is not looked at.
    sendAnswer(msg.ip.c_str(), portFromText(msg.port.c_str()), msg.head, answer);
}
