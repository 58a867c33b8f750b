// Receive routing of the UDP server endpoint: search replies are collected and
// reported, device requests are queued, answers complete their senders.
#include <string>

#include "common/sdk_log.h"
#include "discovery/lan_search.h"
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

void LanSearch::receiveOnServer(uint16_t socket_id, uint16_t reserved, ZIRU_HEAD_Para head,
                                uint32_t len, uint8_t* body, char* ip, char* port) {
    if (!isSearchReply(head)) {
        UdpRecvCallback(socket_id, reserved, head, len, body, ip, port);
        return;
    }
    // Only the body is needed: a reply is read on the notification thread.
    std::string bytes = body != nullptr ? std::string(reinterpret_cast<char*>(body), len) : "";
    const bool has_body = body != nullptr;
    const std::size_t cost = sizeof(*this) + bytes.size();
    const bool queued = notifications_.post(
        [this, bytes = std::move(bytes), has_body, len]() mutable {
            bytes.push_back('\0');  // terminated one byte past the length, as received
            handleSearchReply(len,
                              has_body ? reinterpret_cast<const uint8_t*>(bytes.data()) : nullptr);
        },
        cost, true);
    if (!queued && dropped_lines_.pass()) {
        LOG_LINE_ERROR("[%s:%d:%s]通知队列已满，丢弃LAN搜索应答，累计丢弃%llu条",
                       static_cast<unsigned long long>(notifications_.droppedTasks()));
    }
}

void LanSearch::handleSearchReply(uint32_t len, const uint8_t* body) {
    try {
        // A null or empty body reads as text that is not JSON.
        SearchReply reply = parseSearchReply(copyBody(body, len));
        std::size_t bound = 0;
        if (const char* field = oversizeField(reply, bound)) {
            if (refused_lines_.pass()) {
                LOG_LINE_ERROR("[%s:%d:%s]LAN搜索应答字段超长，丢弃：deviceId=%d，%s上限%zu",
                               reply.device.deviceId, field, bound);
            }
            return;
        }
        const FoundDevices::Admission admission = found_.admit(reply.device, reply.device_ip);
        // One Error line each time a reply makes or enlarges a conflict; the
        // lane query shows it until the next search.
        if (admission.conflict_grew) {
            LOG_LINE_ERROR(
                "[%s:%d:%s]UdpRecvCallback address conflict: %zu devices answered the LAN search "
                "for %s: %s",
                admission.conflict.claims.size(), admission.conflict.address.c_str(),
                claimantsText(admission.conflict).c_str());
        }
        if (admission.first_drop) {
            LOG_LINE_ERROR(
                "[%s:%d:%s]UdpRecvCallback search reply dropped: this search has found %zu "
                "devices, its limit",
                admission.limit);
        }
        if (admission.outcome != FoundDevices::Outcome::kNew) return;
        LOG_LINE_INFO(
            "[%s:%d:%s]UdpRecvCallback  ip found device : "
            "\ndeviceId[%d],deviceIp[%s],masterIp[%s],mac[%s],registerId[%d]",
            reply.device.deviceId, reply.device_ip.c_str(), reply.master_ip.c_str(),
            reply.device.mac.c_str(), reply.register_id);
        if (SDK_DeviceFoundCallback callback = callbacks_.dev_found_callback_.load()) {
            callback(reinterpret_cast<unsigned char*>(reply.callback_text.data()));
        }
    } catch (...) {
        LOG_LINE_ERROR("[%s:%d:%s]发生异常 数据解析出错");
    }
}

void LanSearch::UdpRecvCallback(uint16_t /*socket_id*/, uint16_t /*reserved*/, ZIRU_HEAD_Para head,
                                uint32_t len, uint8_t* body, char* ip, char* port) {
    if (isSearchReply(head)) {
        handleSearchReply(len, body);
        return;
    }
    try {
        // The tool port is not looked at on this endpoint.
        if (head.status == 0) {
            receive_.queueDatagram(head, body, len, ip, port, false);
            return;
        }
        // Answers to commands sent by socket id address a MAC; they are taken
        // from whichever peer carries them.
        receive_.completeDatagramAnswer(head, body, len);
    } catch (...) {
    }
}
