// Peer addresses as the link library writes them.
#ifndef VIVAVEVADAZID_COMMON_PEER_ADDRESS_H
#define VIVAVEVADAZID_COMMON_PEER_ADDRESS_H

/// The IPv4 text of a peer, with an IPv4-mapped IPv6 prefix removed.
const char* plainPeerIp(const char* ip);

#endif  // VIVAVEVADAZID_COMMON_PEER_ADDRESS_H
