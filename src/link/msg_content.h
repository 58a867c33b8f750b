// One inbound message as the worker receives it: the message and where it
// came from.
#ifndef VIVAVEVADAZID_LINK_MSG_CONTENT_H
#define VIVAVEVADAZID_LINK_MSG_CONTENT_H

#include <cstdint>
#include <string>

#include "common/sdk_constants.h"
#include "zedurov/ziru_link.h"

/// One queued inbound message, copied by value. It carries its origin: the TCP
/// link it came on, or (a datagram) its peer's address and port.
struct MsgContent {
    ZIRU_HEAD_Para head{};
    uint32_t len = 0;  // body length as the link library reported it
    std::string data;  // the body up to its first NUL within len
    std::string ip;    // peer IP text
    std::string port;  // listening port as decimal text
    bool is_tool = false;
    uint16_t link_id = kNoLink;  // the link it came on; kNoLink for a datagram

    bool onLink() const { return link_id != kNoLink; }
};

/// Copies a received body: up to its first NUL, never past the reported length.
std::string copyBody(const uint8_t* body, uint32_t len);

#endif  // VIVAVEVADAZID_LINK_MSG_CONTENT_H
