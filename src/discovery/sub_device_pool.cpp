// The address pool of a registered device's sub-devices, sent in the command frame.
#include <string>

#include "commands/command_header.h"
#include "common/json_input.h"
#include "discovery/address_changes.h"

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

int AddressChanges::SetSubDevIpPool(const char* device_id, const char* net_address,
                                    const char* net_mask_code, const char* ip_list, int timeout) {
    try {
        DeviceRoute route;
        const int admitted = commands_.RunJudgement(device_id, route);  // a null id text gives 18
        if (admitted != SDK_OK) return admitted;
        if (timeout < 0) return SDK_ERR_INVALID_ARGUMENT;
        const ZIRU_HEAD_Para head =
            makeDeviceCommandHead(kSubDevIpPoolCmd, kSystemClass, kMsgTypeControl,
                                  commands_.devType(), device_id, commands_.getSessionId());
        const std::string body = subDevIpPoolBody(device_id, net_address, net_mask_code, ip_list);
        std::string answer;
        return commands_.exchange(device_id, route, head, body.c_str(), answer, timeout);
    } catch (...) {
        // Among them a list text that is not JSON: nothing was sent.
        return SDK_ERR_EXCEPTION;
    }
}
