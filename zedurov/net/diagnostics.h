// The library's own messages on standard error, and its counters.
#ifndef ZEDUROV_NET_DIAGNOSTICS_H
#define ZEDUROV_NET_DIAGNOSTICS_H

#include <cstdint>

namespace ziru::link {

/// Writes one line "zedUROV: <message>" to standard error.
void report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/// Counts a protocol violation on a TCP link and reports it; after the first
/// few only every thousandth is reported, so a hostile peer cannot flood the log.
void reportProtocolViolation(const char* peer_ip, uint16_t port, const char* what);

/// Counts a link closed for a frame not finished in time; reported as sparingly
/// as protocol violations.
void reportFrameTimeout(const char* peer_ip, uint16_t port, unsigned seconds);

/// Counts a new link closed at once for being over a cap; reported at most
/// once a second, with the number refused since the last report.
void reportLinkRefused(const char* peer_ip, uint16_t port, const char* cap);

/// Counts a UDP datagram dropped because it was not exactly one frame (not reported).
void countDroppedDatagram();

/// Counts a link reported opened.
void countAcceptedLink();

/// Totals since the process started.
uint64_t protocolViolations();
uint64_t droppedDatagrams();
uint64_t framesTimedOut();
uint64_t linksRefused();
uint64_t linksAccepted();

}  // namespace ziru::link

#endif  // ZEDUROV_NET_DIAGNOSTICS_H
