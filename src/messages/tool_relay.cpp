// Relay of maintenance-tool messages to the device named in their header.
#include "messages/tool_relay.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "messages/acknowledgement.h"

bool ToolRelay::track(const MsgContext& key, Clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (by_key_.size() >= kMaxInFlight) return false;
    if (!by_key_.emplace(key, deadline).second) return false;
    by_deadline_.emplace(deadline, key);
    return true;
}

void ToolRelay::finish(const MsgContext& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = by_key_.find(key);
    if (it == by_key_.end()) return;
    auto range = by_deadline_.equal_range(it->second);
    for (auto d = range.first; d != range.second; ++d) {
        if (!(d->second < key) && !(key < d->second)) {
            by_deadline_.erase(d);
            break;
        }
    }
    by_key_.erase(it);
}

void ToolRelay::expire(PendingRequests& pending, Clock::time_point now) {
    std::vector<MsgContext> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto end = by_deadline_.upper_bound(now);
        for (auto it = by_deadline_.begin(); it != end; ++it) {
            due.push_back(it->second);
            by_key_.erase(it->second);
        }
        by_deadline_.erase(by_deadline_.begin(), end);
    }
    for (const MsgContext& key : due) pending.remove(key);
}

std::optional<ToolRelay::Clock::time_point> ToolRelay::nextDeadline() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (by_deadline_.empty()) return std::nullopt;
    return by_deadline_.begin()->first;
}

std::size_t ToolRelay::inFlight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return by_key_.size();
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
        if (!tool_relay_.track(key, ToolRelay::Clock::now() + ToolRelay::kTimeout)) {
            SDK_LOG_ERROR("[%s:%d:%s]维护工具转发等待应答的消息已达%u条，丢弃本条：deviceId=%s",
                          static_cast<unsigned>(ToolRelay::kMaxInFlight), device_id);
            return;
        }
        // The answer goes back on the tool's own link, under the tool's header.
        auto answer_tool = [tool = msg.head, on_link = msg.on_link, tool_link = msg.link_id,
                            ip = msg.ip, port = msg.port](const std::string& answer) {
            if (on_link) {
                ZIRU_HEAD_Para head = tool;
                head.status = kStatusOk;
                ziRU_SendByLinkId(tool_link, &head, static_cast<uint32_t>(answer.size()),
                                  reinterpret_cast<const uint8_t*>(answer.data()));
            } else {
                sendAnswer(ip.c_str(), portFromText(port.c_str()), tool, answer);
            }
        };
        // An answer counts only for a message that was sent; one that comes
        // before the send has returned waits for its result.
        struct SendState {
            std::mutex mutex;
            enum { kSending, kSent, kRefused } send = kSending;
            std::optional<std::string> early_answer;
        };
        auto state = std::make_shared<SendState>();
        pending_.add(key, [this, key, state, answer_tool](MsgResponse& slot) {
            tool_relay_.finish(key);
            if (slot.failure != 0 || slot.status != kStatusOk) return;  // the tool gets nothing
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (state->send == SendState::kRefused) return;
                if (state->send == SendState::kSending) {
                    state->early_answer = slot.data;
                    return;
                }
            }
            answer_tool(slot.data);
        });
        ret = ziRU_SendByLinkId(link, &device_head, body_len,
                                reinterpret_cast<const uint8_t*>(msg.data.c_str()));
        std::optional<std::string> early_answer;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->send = ret == ZIRU_TRUE ? SendState::kSent : SendState::kRefused;
            early_answer.swap(state->early_answer);
        }
        if (ret == ZIRU_TRUE) {
            if (early_answer) answer_tool(*early_answer);
            return;
        }
        pending_.remove(key);
        tool_relay_.finish(key);
    }
    SDK_LOG_ERROR(
        "[%s:%d:%s]SDKSendCommon()->ziRU_TcpSendBy_IPPORT发送失败ret=%d，ip=%s,port=%d,cmd=%d", ret,
        device_ip.c_str(), kCommandPort, device_head.cmd);
}
