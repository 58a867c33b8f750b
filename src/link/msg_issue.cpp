#include "link/msg_issue.h"

#include <cstring>

std::string copyBody(const uint8_t* body, uint32_t len) {
    if (body == nullptr || len == 0) return std::string();
    const char* text = reinterpret_cast<const char*>(body);
    return std::string(text, strnlen(text, len));
}

CMsgIssue* CMsgIssue::getMsgIssueInstance() {
    // Never destroyed: link threads and the worker may use it until the process ends.
    static CMsgIssue* const instance = new CMsgIssue();
    return instance;
}

void CMsgIssue::AddMsg(ZIRU_HEAD_Para head, uint32_t len, const uint8_t* body, const char* ip,
                       const char* port, bool is_tool) {
    MsgContent msg;
    msg.head = head;
    msg.len = len;
    msg.data = copyBody(body, len);
    if (ip != nullptr) msg.ip = ip;
    if (port != nullptr) msg.port = port;
    msg.is_tool = is_tool;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        msg_list_.push_back(std::move(msg));
    }
    queue_cond_.notify_one();
}

std::unique_ptr<MsgContent> CMsgIssue::getMsg() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (msg_list_.empty()) return nullptr;
    auto msg = std::make_unique<MsgContent>(std::move(msg_list_.front()));
    msg_list_.pop_front();
    return msg;
}

std::unique_ptr<MsgContent> CMsgIssue::waitMsg() {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    queue_cond_.wait(lock, [this] { return !msg_list_.empty(); });
    auto msg = std::make_unique<MsgContent>(std::move(msg_list_.front()));
    msg_list_.pop_front();
    return msg;
}

std::size_t CMsgIssue::size() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return msg_list_.size();
}
