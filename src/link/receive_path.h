// Receive path: every message from a TCP link or a UDP endpoint is sorted at
// once, on the link library's thread. Requests and tool messages go to the
// inbound queue; answers wake their waiting senders.
#ifndef VIVAVEVADAZID_LINK_RECEIVE_PATH_H
#define VIVAVEVADAZID_LINK_RECEIVE_PATH_H

#include <cstdint>

#include "common/log_base_impl.h"
#include "common/once_a_second.h"
#include "link/inbound.h"
#include "link/pending_request.h"
#include "link/tool_peers.h"
#include "link/transport.h"
#include "zedurov/ziru_link.h"

/// Whether the port text names the maintenance tool listener: exactly "5678".
bool isToolPortText(const char* port);

class ReceivePath {
  public:
    ReceivePath(Inbound& inbound, PendingRequests& pending, ToolPeers& tool_peers,
                const Transport& transport, const LogSlot& logger)
        : inbound_(inbound),
          pending_(pending),
          tool_peers_(tool_peers),
          transport_(transport),
          logger_(logger) {}

    /// What the receive function of the TCP listeners and the UDP client
    /// endpoint gets.
    void receive(uint16_t socket_id, ZIRU_HEAD_Para head, uint8_t* body, uint32_t len,
                 const char* ip, const char* port);

    /// Routes a message that came in a datagram.
    void HandleContext(ZIRU_HEAD_Para head, uint8_t* body, uint32_t len, const char* ip,
                       const char* port);
    /// Routes a message of a TCP link; called inside its receive function.
    void handleLinkMessage(uint16_t link_id, ZIRU_HEAD_Para head, uint8_t* body, uint32_t len,
                           const char* ip, const char* port);
    /// Queues a request that came in a datagram; over the queue's bound it is
    /// dropped, counted and logged at most once a second.
    void queueDatagram(ZIRU_HEAD_Para head, uint8_t* body, uint32_t len, const char* ip,
                       const char* port, bool is_tool);
    /// Completes the pending request of a command sent on the UDP endpoint
    /// that this answer belongs to, if any: those address a MAC, and their
    /// answers may come on either UDP endpoint from any peer.
    void completeDatagramAnswer(const ZIRU_HEAD_Para& head, const uint8_t* body, uint32_t len);

  private:
    void noteDroppedDatagram();

    Inbound& inbound_;
    PendingRequests& pending_;
    ToolPeers& tool_peers_;
    const Transport& transport_;
    const LogSlot& logger_;
    OnceASecond datagram_drop_lines_;
    OnceASecond link_drop_lines_;
};

#endif  // VIVAVEVADAZID_LINK_RECEIVE_PATH_H
