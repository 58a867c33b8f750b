// Changing a device's master IP or its own addresses, naming it by its MAC.
#include <string>

#include "commands/command_header.h"
#include "core/VIVavevadaZID.h"
#include "core/json_input.h"
#include "core/sdk_log.h"
#include "discovery/lan_messages.h"

namespace {

using sdk_json::json;

constexpr uint16_t kChangeDeviceIpCmd = 1795;
constexpr uint16_t kChangeMasterIpCmd = 1954;
// Device families that take these messages; which one a MAC belongs to is not
// known, so the first is tried and then the second.
constexpr uint8_t kFirstDevType = 51;
constexpr uint8_t kSecondDevType = 96;

struct AttemptResult {
    int code = SDK_ERR_EXCEPTION;
    bool retried = false;  // the code is the second attempt's
};

/// Sends the message on the UDP client endpoint as device type 51 and, unless
/// that exchange succeeds, once more as type 96 under the same session id, so a
/// late answer to the first attempt completes the second. The body's "type"
/// follows the header's dev_type.
AttemptResult sendAsEitherDeviceType(SDKManager& sdk, uint16_t cmd, json body, int timeout) {
    ZIRU_HEAD_Para head = makeLanHead(cmd, kMsgTypeControl, kFirstDevType, sdk.getSessionId());
    auto attempt = [&](uint8_t dev_type) {
        head.dev_type = dev_type;
        body["type"] = dev_type;
        const std::string text = body.dump();
        std::string answer;
        return sdk.SDKSendCommonBySocketId(head, text.c_str(), answer, timeout);
    };
    AttemptResult result;
    result.code = attempt(kFirstDevType);
    if (result.code == SDK_OK) return result;
    result.code = attempt(kSecondDevType);
    result.retried = true;
    return result;
}

}  // namespace

int SDKManager::changeMasterIp(std::string mac, std::string master_ip, int timeout) {
    try {
        const json body = {{"mac", mac}, {"masterIp", master_ip}};
        const AttemptResult sent = sendAsEitherDeviceType(*this, kChangeMasterIpCmd, body, timeout);
        if (sent.retried) {
            SDK_LOG_DEBUG("[%s:%d:%s]changeMasterIp -> SDKSendCommonBySocketId -> return_value:%u",
                          static_cast<unsigned>(sent.code));
        }
        if (sent.code == SDK_ERR_SEND_FAILED && udp_socket_id_ == 0) {
            SDK_LOG_ERROR(
                "[%s:%d:%s]changeMasterIp: UDP端点未打开（SDK_Init的enable_udp为false），返回11");
        }
        return sent.code;
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]更改管理机IPchangeMasterIp异常！");
        return SDK_ERR_EXCEPTION;
    }
}

int SDKManager::changeDeviceIp(const char* mac, const char* net_mask, const char* gateway_ip,
                               const char* device_ip, int timeout) {
    try {
        if (mac != nullptr && net_mask != nullptr && gateway_ip != nullptr &&
            device_ip != nullptr) {
            const json body = {{"deviceIp", device_ip},
                               {"gatewayIp", gateway_ip},
                               {"mac", mac},
                               {"netMask", net_mask}};
            const AttemptResult sent =
                sendAsEitherDeviceType(*this, kChangeDeviceIpCmd, body, timeout);
            if (sent.retried) {
                SDK_LOG_DEBUG(
                    "[%s:%d:%s]changeDeviceIp -> SDKSendCommonBySocketId -> return_value:%u",
                    static_cast<unsigned>(sent.code));
            }
            if (sent.code == SDK_ERR_SEND_FAILED && udp_socket_id_ == 0) {
                SDK_LOG_ERROR(
                    "[%s:%d:%s]changeDeviceIp: "
                    "UDP端点未打开（SDK_Init的enable_udp为false），返回11");
            }
            return sent.code;
        }
    } catch (...) {
    }
    // A null text, or an exception: nothing more is sent.
    SDK_LOG_INFO("[%s:%d:%s]changeDeviceIp -> SDKSendCommonBySocketId -> return_value:%u",
                 static_cast<unsigned>(SDK_ERR_EXCEPTION));
    return SDK_ERR_EXCEPTION;
}
