// Relay of maintenance-tool messages to the device named in their header.
#include "messages/tool_relay.h"

#include <vector>

#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "messages/acknowledgement.h"

void ToolRelay::track(const MsgContext& key, Clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    deadlines_.emplace(deadline, key);
}

void ToolRelay::expire(PendingRequests& pending, Clock::time_point now) {
    std::vector<MsgContext> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto end = deadlines_.upper_bound(now);
        for (auto it = deadlines_.begin(); it != end; ++it) due.push_back(it->second);
        deadlines_.erase(deadlines_.begin(), end);
    }
    // An answered relay is no longer in the table: removing it again does nothing.
    for (const MsgContext& key : due) pending.remove(key);
}

std::optional<ToolRelay::Clock::time_point> ToolRelay::nextDeadline() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (deadlines_.empty()) return std::nullopt;
    return deadlines_.begin()->first;
}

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
    const auto body_len = static_cast<uint32_t>(msg.data.size());
    uint16_t link = 0;
    ZIRU_BOOL ret = ziRU_FindLink(device_ip.c_str(), kCommandPort, &link);
    if (ret == ZIRU_TRUE) {
        const MsgContext key{link, device_head.cmd, device_head.session_id};
        // The answer goes back on the tool's own link, under the tool's header.
        auto on_done = [tool = msg.head, on_link = msg.on_link, tool_link = msg.link_id,
                        ip = msg.ip, port = msg.port](MsgResponse& slot) {
            if (slot.failure != 0 || slot.status != kStatusOk) return;  // the tool gets nothing
            if (on_link) {
                ZIRU_HEAD_Para head = tool;
                head.status = kStatusOk;
                ziRU_SendByLinkId(tool_link, &head, static_cast<uint32_t>(slot.data.size()),
                                  reinterpret_cast<const uint8_t*>(slot.data.data()));
            } else {
                sendAnswer(ip.c_str(), portFromText(port.c_str()), tool, slot.data);
            }
        };
        pending_.add(key, std::move(on_done));
        ret = ziRU_SendByLinkId(link, &device_head, body_len,
                                reinterpret_cast<const uint8_t*>(msg.data.c_str()));
        if (ret == ZIRU_TRUE) {
            tool_relay_.track(key, ToolRelay::Clock::now() + ToolRelay::kTimeout);
            return;
        }
        pending_.remove(key);
    }
    SDK_LOG_ERROR(
        "[%s:%d:%s]SDKSendCommon()->ziRU_TcpSendBy_IPPORT发送失败ret=%d，ip=%s,port=%d,cmd=%d", ret,
        device_ip.c_str(), kCommandPort, device_head.cmd);
}
