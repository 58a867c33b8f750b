// The table of commands that wait for their answer.
#ifndef VIVAVEVADAZID_LINK_PENDING_REQUEST_H
#define VIVAVEVADAZID_LINK_PENDING_REQUEST_H

#include <cstdint>
#include <string>

class Semaphore;

/// Key of a pending request, ordered by command code and then session id.
struct MsgContext {
    uint16_t cmd = 0;
    uint32_t session_id = 0;

    bool operator<(const MsgContext& other) const {
        return cmd != other.cmd ? cmd < other.cmd : session_id < other.session_id;
    }
};

/// The slot in which a pending request receives its answer.
struct MsgResponse {
    std::string data;
    uint16_t status = 0x4F4B;
    Semaphore* sem = nullptr;  // the sender's, not owned
    /// Peer the command went to; only an answer from this IP completes the
    /// request. Empty for commands sent on the UDP endpoint by socket id, which
    /// address a MAC and accept an answer from any peer.
    std::string expected_ip;
};

#endif  // VIVAVEVADAZID_LINK_PENDING_REQUEST_H
