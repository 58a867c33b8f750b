// TCP_NODELAY for the MQTT client's sockets. The client library does not set
// it, and with Nagle's algorithm a reply written right after an acknowledgement
// waits for the peer's delayed ACK (40 ms on Linux) on every command.
#ifndef LANEGW_SOCKET_TUNING_H
#define LANEGW_SOCKET_TUNING_H

#include <string>
#include <vector>

namespace lanegw {

/// The TCP port of each broker URI (default 1883, or 8883 for TLS).
std::vector<int> brokerPorts(const std::vector<std::string>& uris);
/// Sets TCP_NODELAY on this process's TCP sockets whose peer has one of the
/// ports; returns how many.
int setNoDelayTowards(const std::vector<int>& ports);

}  // namespace lanegw

#endif  // LANEGW_SOCKET_TUNING_H
