// Receive function of the UDP server endpoint (LAN search replies).
#ifndef VIVAVEVADAZID_DISCOVERY_UDP_RECEIVE_H
#define VIVAVEVADAZID_DISCOVERY_UDP_RECEIVE_H

#include "zedurov/ziru_link.h"

void myUdpRecvCallback(uint16_t socket_id, uint16_t reserved, ZIRU_HEAD_Para head, uint32_t len,
                       uint8_t* body, char* ip, char* port);

#endif  // VIVAVEVADAZID_DISCOVERY_UDP_RECEIVE_H
