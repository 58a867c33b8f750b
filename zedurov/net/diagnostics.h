// The library's own messages, and its counters.
#ifndef ZEDUROV_NET_DIAGNOSTICS_H
#define ZEDUROV_NET_DIAGNOSTICS_H

#include <cstdint>

#include "zedurov/ziru_link.h"

namespace ziru::link {

/// Where a message was written: the site of the report, or of the caller that
/// a shared reporter stands in for.
struct ReportSite {
    const char* file;
    int line;
    const char* function;
};

/// The log function messages go to (null: standard error).
void setLogFunction(ZIRU_LogFunc log);

/// Writes one message at a level (ZIRU_LOG_ERROR or ZIRU_LOG_INFO): to the
/// log function if one is set, else as "zedUROV: <message>" to standard error.
void report(int level, const ReportSite& site, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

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

/// A message of the library at the calling site.
#define ZIRU_REPORT_ERROR(...)                                                                   \
    ::ziru::link::report(ZIRU_LOG_ERROR, ::ziru::link::ReportSite{__FILE__, __LINE__, __func__}, \
                         __VA_ARGS__)
#define ZIRU_REPORT_INFO(...)                                                                   \
    ::ziru::link::report(ZIRU_LOG_INFO, ::ziru::link::ReportSite{__FILE__, __LINE__, __func__}, \
                         __VA_ARGS__)

#endif  // ZEDUROV_NET_DIAGNOSTICS_H
