// Changing a device's master IP or its own addresses, naming it by its MAC.
#include <string>

#include "commands/command_header.h"
#include "common/json_input.h"
#include "common/sdk_log.h"
#include "discovery/address_changes.h"
#include "discovery/address_check.h"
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
AttemptResult sendAsEitherDeviceType(Outbound& outbound, uint16_t cmd, json body, int timeout) {
    ZIRU_HEAD_Para head = makeLanHead(cmd, kMsgTypeControl, kFirstDevType, outbound.getSessionId());
    auto attempt = [&](uint8_t dev_type) {
        head.dev_type = dev_type;
        body["type"] = dev_type;
        const std::string text = body.dump();
        std::string answer;
        return outbound.SDKSendCommonBySocketId(head, text.c_str(), answer, timeout);
    };
    AttemptResult result;
    result.code = attempt(kFirstDevType);
    if (result.code == SDK_OK) return result;
    result.code = attempt(kSecondDevType);
    result.retried = true;
    return result;
}

}  // namespace

int AddressChanges::changeMasterIp(std::string mac, std::string master_ip, int timeout) {
    // Before SDK_Init there is no endpoint to send on.
    if (!run_.initialised()) return SDK_ERR_NOT_INITIALISED;
    try {
        const std::string problem = masterAddressProblem(master_ip.c_str());
        if (!problem.empty() || timeout < 0) {
            LOG_LINE_ERROR("[%s:%d:%s]changeMasterIp参数无效，不发送：%s",
                           problem.empty() ? "negative time-out" : problem.c_str());
            return SDK_ERR_INVALID_ARGUMENT;
        }
        const json body = {{"mac", mac}, {"masterIp", master_ip}};
        const AttemptResult sent =
            sendAsEitherDeviceType(outbound_, kChangeMasterIpCmd, body, timeout);
        if (sent.retried) {
            LOG_LINE_DEBUG("[%s:%d:%s]changeMasterIp -> SDKSendCommonBySocketId -> return_value:%u",
                           static_cast<unsigned>(sent.code));
        }
        if (sent.code == SDK_ERR_SEND_FAILED && transport_.udpSocketId() == 0) {
            LOG_LINE_ERROR(
                "[%s:%d:%s]changeMasterIp: UDP端点未打开（SDK_Init的enable_udp为false），返回11");
        }
        return sent.code;
    } catch (...) {
        LOG_LINE_ERROR("[%s:%d:%s]更改管理机IPchangeMasterIp异常！");
        return SDK_ERR_EXCEPTION;
    }
}

int AddressChanges::changeDeviceIp(const char* mac, const char* net_mask, const char* gateway_ip,
                                   const char* device_ip, int timeout) {
    if (!run_.initialised()) return SDK_ERR_NOT_INITIALISED;
    try {
        if (mac != nullptr && net_mask != nullptr && gateway_ip != nullptr &&
            device_ip != nullptr) {
            // The MAC goes as given: a wrong one matches no device.
            const std::string problem = deviceAddressProblem(net_mask, gateway_ip, device_ip);
            if (!problem.empty() || timeout < 0) {
                LOG_LINE_ERROR("[%s:%d:%s]changeDeviceIp参数无效，不发送：%s",
                               problem.empty() ? "negative time-out" : problem.c_str());
                return SDK_ERR_INVALID_ARGUMENT;
            }
            const json body = {{"deviceIp", device_ip},
                               {"gatewayIp", gateway_ip},
                               {"mac", mac},
                               {"netMask", net_mask}};
            const AttemptResult sent =
                sendAsEitherDeviceType(outbound_, kChangeDeviceIpCmd, body, timeout);
            if (sent.retried) {
                LOG_LINE_DEBUG(
                    "[%s:%d:%s]changeDeviceIp -> SDKSendCommonBySocketId -> return_value:%u",
                    static_cast<unsigned>(sent.code));
            }
            if (sent.code == SDK_ERR_SEND_FAILED && transport_.udpSocketId() == 0) {
                LOG_LINE_ERROR(
                    "[%s:%d:%s]changeDeviceIp: "
                    "UDP端点未打开（SDK_Init的enable_udp为false），返回11");
            }
            return sent.code;
        }
    } catch (...) {
    }
    // A null text, or an exception: nothing more is sent.
    LOG_LINE_INFO("[%s:%d:%s]changeDeviceIp -> SDKSendCommonBySocketId -> return_value:%u",
                  static_cast<unsigned>(SDK_ERR_EXCEPTION));
    return SDK_ERR_EXCEPTION;
}
