// The address pool of a registered device's sub-devices, sent in the command frame.
#include <string>

#include "commands/command_header.h"
#include "core/VIVavevadaZID.h"
#include "core/json_input.h"

namespace {

using sdk_json::json;

constexpr uint16_t kSubDevIpPoolCmd = 1801;
constexpr uint8_t kSystemClass = 0x80;

/// The id text as given, the optional texts, and the address list read anew: the
/// list text is completed into {"ipList":<list>} and parsed as one document
/// (with the nesting limit of all outside JSON, counting the wrapper).
std::string subDevIpPoolBody(const char* device_id, const char* net_address,
                             const char* net_mask_code, const char* ip_list) {
    json body = json::object();
    body["deviceId"] = device_id;
    if (net_address != nullptr) body["netAddress"] = net_address;
    if (net_mask_code != nullptr) body["netMaskCode"] = net_mask_code;
    if (ip_list != nullptr) {
        std::string document = "{\"ipList\":";
        document += ip_list;
        document += '}';
        body["ipList"] = sdk_json::parse(document).at("ipList");
    }
    return body.dump();
}

}  // namespace

int SDKManager::SetSubDevIpPool(const char* device_id, const char* net_address,
                                const char* net_mask_code, const char* ip_list, int timeout) {
    try {
        std::string ip;
        const int admitted = RunJudgement(device_id, ip);  // a null id text gives 18
        if (admitted != SDK_OK) return admitted;
        const ZIRU_HEAD_Para head = makeDeviceCommandHead(
            kSubDevIpPoolCmd, kSystemClass, kMsgTypeControl, dev_type_, device_id, getSessionId());
        const std::string body = subDevIpPoolBody(device_id, net_address, net_mask_code, ip_list);
        std::string answer;
        return SDKSendCommon(ip.c_str(), kCommandPort, head, body.c_str(), answer, timeout);
    } catch (...) {
        // Among them a list text that is not JSON: nothing was sent.
        return SDK_ERR_EXCEPTION;
    }
}
