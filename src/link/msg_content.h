// One inbound message as the worker receives it: the message and where it
// came from.
#ifndef VIVAVEVADAZID_LINK_MSG_CONTENT_H
#define VIVAVEVADAZID_LINK_MSG_CONTENT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "common/sdk_constants.h"
#include "zedurov/ziru_link.h"

/// One inbound message. It carries its origin: the TCP link it came on, or (a
/// datagram) its peer's address and port. Its body lives where the message
/// was taken from (the worker's batch, an OwnedMsg) and is valid while the
/// message is handled.
struct MsgContent {
    ZIRU_HEAD_Para head{};
    uint32_t len = 0;           // body length as the link library reported it
    std::string_view data{""};  // the body up to its first NUL within len
    std::string ip;             // peer IP text
    std::string port;           // listening port as decimal text
    bool is_tool = false;
    uint16_t link_id = kNoLink;  // the link it came on; kNoLink for a datagram

    bool onLink() const { return link_id != kNoLink; }
    /// The body as NUL-terminated text.
    const char* text() const { return data.data(); }
};

/// A message that holds its own body.
class OwnedMsg : public MsgContent {
  public:
    OwnedMsg() = default;
    OwnedMsg(const OwnedMsg&) = delete;
    OwnedMsg& operator=(const OwnedMsg&) = delete;

    void setBody(std::string_view body) {
        body_.assign(body.data(), body.size());
        data = body_;
    }

  private:
    std::string body_;
};

/// Copies a received body: up to its first NUL, never past the reported length.
std::string copyBody(const uint8_t* body, uint32_t len);

#endif  // VIVAVEVADAZID_LINK_MSG_CONTENT_H
