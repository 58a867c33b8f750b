// The inbound queue: device requests and tool messages wait here for the worker.
#ifndef VIVAVEVADAZID_LINK_MSG_ISSUE_H
#define VIVAVEVADAZID_LINK_MSG_ISSUE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "zedurov/ziru_link.h"

/// One queued inbound message, copied by value.
struct MsgContent {
    ZIRU_HEAD_Para head{};
    uint32_t len = 0;  // body length as the link library reported it
    std::string data;  // the body up to its first NUL within len
    std::string ip;    // peer IP text
    std::string port;  // listening port as decimal text
    bool is_tool = false;
};

/// Process-wide queue of inbound messages, oldest first, without bound.
class CMsgIssue {
  public:
    static CMsgIssue* getMsgIssueInstance();

    /// Appends a copy of the message and wakes the worker.
    void AddMsg(ZIRU_HEAD_Para head, uint32_t len, const uint8_t* body, const char* ip,
                const char* port, bool is_tool);

    /// Removes and returns the oldest message, or null when the queue is empty.
    std::unique_ptr<MsgContent> getMsg();

    /// Like getMsg, but blocks until a message is there.
    std::unique_ptr<MsgContent> waitMsg();

    std::size_t size();

  private:
    CMsgIssue() = default;

    std::mutex queue_mutex_;
    std::condition_variable queue_cond_;
    std::deque<MsgContent> msg_list_;
};

/// Copies a received body: up to its first NUL, never past the reported length.
std::string copyBody(const uint8_t* body, uint32_t len);

#endif  // VIVAVEVADAZID_LINK_MSG_ISSUE_H
