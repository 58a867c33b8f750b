// The library's own messages on standard error.
#include "net/diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace ziru::link {

namespace {

std::atomic<uint64_t> g_violations{0};
std::atomic<uint64_t> g_dropped_datagrams{0};

constexpr uint64_t kReportedInFull = 20;
constexpr uint64_t kReportEvery = 1000;

}  // namespace

void report(const char* fmt, ...) {
    char line[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    // One write per line, so lines of concurrent threads do not mix.
    std::fprintf(stderr, "zedUROV: %s\n", line);
}

void reportProtocolViolation(const char* peer_ip, uint16_t port, const char* what) {
    const uint64_t n = g_violations.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n <= kReportedInFull || n % kReportEvery == 0) {
        report("protocol violation on the link from %s to port %u (%s), link closed; %llu so far",
               peer_ip, static_cast<unsigned>(port), what, static_cast<unsigned long long>(n));
    }
}

void countDroppedDatagram() {
    g_dropped_datagrams.fetch_add(1, std::memory_order_relaxed);
}

uint64_t protocolViolations() {
    return g_violations.load(std::memory_order_relaxed);
}
uint64_t droppedDatagrams() {
    return g_dropped_datagrams.load(std::memory_order_relaxed);
}

}  // namespace ziru::link
