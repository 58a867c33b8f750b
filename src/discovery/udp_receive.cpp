// Receive routing of the UDP server endpoint: search replies are collected and
// reported, device requests are queued, answers complete their senders.
#include "discovery/udp_receive.h"

#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "discovery/found_devices.h"
#include "discovery/search_reply.h"

namespace {

// Every device that claims the conflict's address, for its log line.
std::string claimantsText(const AddressConflict& conflict) {
    std::string text;
    for (const AddressClaim& c : conflict.claims) {
        text += (text.empty() ? "" : ", ") + std::string("device ") + std::to_string(c.device_id) +
                " (MAC " + c.mac + ")";
    }
    return text;
}

}  // namespace

void myUdpRecvCallback(uint16_t socket_id, uint16_t reserved, ZIRU_HEAD_Para head, uint32_t len,
                       uint8_t* body, char* ip, char* port) {
    SDKManager::getSDKManagerInstance()->UdpRecvCallback(socket_id, reserved, head, len, body, ip,
                                                         port);
}

void SDKManager::UdpRecvCallback(uint16_t /*socket_id*/, uint16_t /*reserved*/, ZIRU_HEAD_Para head,
                                 uint32_t len, uint8_t* body, char* ip, char* port) {
    if (isSearchReply(head)) {
        try {
            // A null or empty body reads as text that is not JSON.
            SearchReply reply = parseSearchReply(copyBody(body, len));
            const FoundDevices::Admission admission =
                foundDevices().admit(reply.device, reply.device_ip);
            // One Error line each time a reply makes or enlarges a conflict;
            // the lane query shows it until the next search.
            if (admission.conflict_grew) {
                SDK_LOG_ERROR(
                    "[%s:%d:%s]UdpRecvCallback address conflict: %zu devices answered the LAN "
                    "search for %s: %s",
                    admission.conflict.claims.size(), admission.conflict.address.c_str(),
                    claimantsText(admission.conflict).c_str());
            }
            if (admission.first_drop) {
                SDK_LOG_ERROR(
                    "[%s:%d:%s]UdpRecvCallback search reply dropped: this search has found %zu "
                    "devices, its limit",
                    admission.limit);
            }
            if (admission.outcome != FoundDevices::Outcome::kNew) return;
            SDK_LOG_INFO(
                "[%s:%d:%s]UdpRecvCallback  ip found device : "
                "\ndeviceId[%d],deviceIp[%s],masterIp[%s],mac[%s],registerId[%d]",
                reply.device.deviceId, reply.device_ip.c_str(), reply.master_ip.c_str(),
                reply.device.mac.c_str(), reply.register_id);
            if (SDK_DeviceFoundCallback callback = dev_found_callback_.load()) {
                callback(reinterpret_cast<unsigned char*>(reply.callback_text.data()));
            }
        } catch (...) {
            SDK_LOG_ERROR("[%s:%d:%s]发生异常 数据解析出错");
        }
        return;
    }
    try {
        // The tool port is not looked at on this endpoint.
        if (head.status == 0) {
            CMsgIssue::getMsgIssueInstance()->AddMsg(head, len, body, ip, port, false);
            return;
        }
        // Answers to commands sent by socket id address a MAC; they are taken
        // from whichever peer carries them.
        completePendingRequest(head, body, len, ip);
    } catch (...) {
    }
}
