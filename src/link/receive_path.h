// Receive functions handed to the link library.
#ifndef VIVAVEVADAZID_LINK_RECEIVE_PATH_H
#define VIVAVEVADAZID_LINK_RECEIVE_PATH_H

#include "zedurov/ziru_link.h"

/// Receive function of the TCP listeners and the UDP client endpoint.
void RecvCallback(uint16_t socket_id, uint16_t reserved, ZIRU_HEAD_Para head, uint32_t len,
                  uint8_t* body, char* ip, char* port);

/// Whether the port text names the maintenance tool listener: exactly "5678".
bool isToolPortText(const char* port);

/// The IPv4 text of a peer, with an IPv4-mapped IPv6 prefix removed.
const char* plainPeerIp(const char* ip);

#endif  // VIVAVEVADAZID_LINK_RECEIVE_PATH_H
