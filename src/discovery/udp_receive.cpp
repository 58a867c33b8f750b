// Receive routing of the UDP server endpoint.
#include "discovery/udp_receive.h"

#include "core/VIVavevadaZID.h"

void myUdpRecvCallback(uint16_t socket_id, uint16_t reserved, ZIRU_HEAD_Para head, uint32_t len,
                       uint8_t* body, char* ip, char* port) {
    SDKManager::getSDKManagerInstance()->UdpRecvCallback(socket_id, reserved, head, len, body, ip,
                                                         port);
}

void SDKManager::UdpRecvCallback(uint16_t /*socket_id*/, uint16_t /*reserved*/,
                                 ZIRU_HEAD_Para head, uint32_t len, uint8_t* body, char* ip,
                                 char* port) {
    // TODO(discovery): search replies (cmd 1793, msg_type 0x42, status OK).
    try {
        if (head.status == 0) {
            CMsgIssue::getMsgIssueInstance()->AddMsg(head, len, body, ip, port, false);
            return;
        }
        // Answers to commands sent by socket id address a MAC; they are taken
        // from whichever peer carries them.
        completePendingRequest(head, body, len, ip);
    } catch (...) {
    }
}
