// Relay of maintenance-tool messages to the device named in their header.
#include "messages/tool_relay.h"

#include <string>
#include <vector>

#include "common/sdk_log.h"

// The two maps must hold the same relays, so both change under one lock. False also means that the
// key is already waiting; in that case neither map is touched.
bool ToolRelay::track(const MsgContext& key, Clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (by_key_.size() >= kMaxInFlight) return false;
    if (!by_key_.emplace(key, deadline).second) return false;
    by_deadline_.emplace(deadline, key);
    in_flight_.store(by_key_.size());
    return true;
}

void ToolRelay::finish(const MsgContext& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = by_key_.find(key);
    if (it == by_key_.end()) return;
    // Several relays can share one deadline, so the range is searched for the entry of this key.
    // Keys offer only an order, hence equal means that neither is less than the other.
    auto range = by_deadline_.equal_range(it->second);
    for (auto d = range.first; d != range.second; ++d) {
        if (!(d->second < key) && !(key < d->second)) {
            by_deadline_.erase(d);
            break;
        }
    }
    by_key_.erase(it);
    in_flight_.store(by_key_.size());
}

// A relay due exactly now is ended too, because upper_bound stops behind equal deadlines. With
// deadlines 10, 15 and 20 and now at 15, the first two end and 20 is returned.
std::optional<ToolRelay::Clock::time_point> ToolRelay::tick(Clock::time_point now) {
    // Most of the time no relay waits: then no lock is taken.
    if (in_flight_.load() == 0) return std::nullopt;
    std::vector<MsgContext> due;
    std::optional<Clock::time_point> next;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto end = by_deadline_.upper_bound(now);
        for (auto it = by_deadline_.begin(); it != end; ++it) {
            due.push_back(it->second);
            by_key_.erase(it->second);
        }
        by_deadline_.erase(by_deadline_.begin(), end);
        in_flight_.store(by_key_.size());
        if (!by_deadline_.empty()) next = by_deadline_.begin()->first;
    }
    // Runs with mutex_ released: the callback given to exchangeAsync calls finish, which locks the
    // same mutex, so running it under the lock would deadlock.
    for (const MsgContext& key : due) outbound_.cancel(key);
    return next;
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

void ToolRelay::relayToolMessage(const MsgContent& msg, const char* device_id) {
    DeviceRoute route;
    if (!registry_.route(device_id, route)) {
        LOG_LINE_ERROR("[%s:%d:%s]ToolProtocolIssue没有找到对应设备：deviceId=%s", device_id);
        return;
    }
    // A fresh session id pairs the device's answer with this relay, not with
    // whatever the tool counts.
    ZIRU_HEAD_Para device_head = msg.head;
    device_head.session_id = outbound_.getSessionId();
    if (route.link != kNoLink) {
        // The key uses the device's link and the fresh session id, not the tool's, since the
        // device's answer arrives with those.
        const MsgContext key{route.link, device_head.cmd, device_head.session_id};
        // Tracking comes before sending. The answer may arrive on the link thread before
        // exchangeAsync returns, and its finish would then find nothing to remove, leaving an
        // entry behind until the time-out.
        if (!track(key, Clock::now() + kTimeout)) {
            LOG_LINE_ERROR("[%s:%d:%s]维护工具转发等待应答的消息已达%u条，丢弃本条：deviceId=%s",
                           static_cast<unsigned>(kMaxInFlight), device_id);
            return;
        }
        // The answer goes back to the tool as the reply to its own message.
        MsgContent tool;
        // This head keeps the tool's own session id, so the tool can match the answer to its
        // request. The message data is not copied, as the answer does not need it.
        tool.head = msg.head;
        tool.ip = msg.ip;
        tool.port = msg.port;
        tool.is_tool = true;
        tool.link_id = msg.link_id;
        auto answer_tool = [this, key, tool = std::move(tool)](const MsgResponse& slot) {
            finish(key);
            if (slot.failure != 0 || slot.status != kStatusOk) return;  // the tool gets nothing
            outbound_.answer(tool, tool.head, slot.data);
        };
        if (outbound_.exchangeAsync(route.link, device_head, msg.data, std::move(answer_tool))) {
            return;
        }
        // The send was not accepted, so the place among the kMaxInFlight relays is given back now
        // and not after kTimeout.
        finish(key);
    }
    LOG_LINE_ERROR(
        "[%s:%d:%s]SDKSendCommon()->ziRU_TcpSendBy_IPPORT发送失败ret=%d，ip=%s,port=%d,cmd=%d",
        ZIRU_FALSE, route.ip.c_str(), kCommandPort, device_head.cmd);
}
