// The library's own messages on standard error.
#ifndef ZEDUROV_NET_DIAGNOSTICS_H
#define ZEDUROV_NET_DIAGNOSTICS_H

#include <cstdint>

namespace ziru::link {

/// Writes one line "zedUROV: <message>" to standard error.
void report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/// Counts a protocol violation on a TCP link and reports it; after the first
/// few only every thousandth is reported, so a hostile peer cannot flood the log.
void reportProtocolViolation(const char* peer_ip, uint16_t port, const char* what);

/// Counts a UDP datagram dropped because it was not exactly one frame (not reported).
void countDroppedDatagram();

/// Totals since the process started.
uint64_t protocolViolations();
uint64_t droppedDatagrams();

}  // namespace ziru::link

#endif  // ZEDUROV_NET_DIAGNOSTICS_H
