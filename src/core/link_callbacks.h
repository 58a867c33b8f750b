// The functions the link library calls into the SDK with: each reaches the one
// SDKManager and lets nothing escape into the library's threads.
#ifndef VIVAVEVADAZID_CORE_LINK_CALLBACKS_H
#define VIVAVEVADAZID_CORE_LINK_CALLBACKS_H

#include "link/transport.h"
#include "zedurov/ziru_link.h"

/// Receive function of the TCP listeners and the UDP client endpoint.
void RecvCallback(uint16_t socket_id, uint16_t reserved, ZIRU_HEAD_Para head, uint32_t len,
                  uint8_t* body, char* ip, char* port);

/// Receive function of the UDP server endpoint (LAN search replies).
void myUdpRecvCallback(uint16_t socket_id, uint16_t reserved, ZIRU_HEAD_Para head, uint32_t len,
                       uint8_t* body, char* ip, char* port);

/// Connection-notify function.
void ConnectionNotify(int type, int status, uint16_t socket_id, const char* ip, int port);

/// The link library's own messages, into the SDK's log.
void linkLibraryLog(int level, const char* file, int line, const char* function, const char* text);

/// All of them, as the link library takes them.
LinkEntryPoints linkEntryPoints();

#endif  // VIVAVEVADAZID_CORE_LINK_CALLBACKS_H
