// The library's own messages, and its counters.
#include "net/diagnostics.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace ziru::link {

namespace {

// Counts link and datagram events in relaxed atomics and turns some of them into log lines. A
// reporter counts first and then decides whether the event earns a line, so the totals stay exact
// when the log is thinned. Lines go through report(), which picks the log function or standard
// error. Only refusals take a mutex, because their limit depends on a time and a count that must
// change together.
std::atomic<uint64_t> g_violations{0};
std::atomic<uint64_t> g_dropped_datagrams{0};
std::atomic<uint64_t> g_timed_out{0};
std::atomic<uint64_t> g_refused{0};
std::atomic<uint64_t> g_accepted{0};
std::atomic<ZIRU_LogFunc> g_log{nullptr};

constexpr uint64_t kReportedInFull = 20;
constexpr uint64_t kReportEvery = 1000;

bool sparingly(uint64_t n) {
    // n already includes the current event: 1 to 20 pass, 21 to 999 stay silent, then 1000, 2000
    // and so on pass.
    return n <= kReportedInFull || n % kReportEvery == 0;
}

// Refusals come in bursts (a connect flood): one line a second at most.
struct RefusalReports {
    std::mutex mutex;
    std::chrono::steady_clock::time_point last{};
    // Tells the first refusal apart from a default last, which a clock that started under a second
    // ago would take for a recent report.
    bool any = false;
    uint64_t since_last = 0;
};

RefusalReports& refusalReports() {
    static RefusalReports* const r = new RefusalReports();  // used until the process ends
    return *r;
}

}  // namespace

void setLogFunction(ZIRU_LogFunc log) {
    g_log.store(log);
}

void report(int level, const ReportSite& site, const char* fmt, ...) {
    char line[512];
    va_list args;
    va_start(args, fmt);
    // Cuts a longer message to 511 characters plus the terminator.
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    // Loaded once, so a concurrent setLogFunction(nullptr) cannot empty the pointer between test
    // and call; the previous function may still run shortly after being replaced.
    if (const ZIRU_LogFunc log = g_log.load()) {
        try {
            log(level, site.file, site.line, site.function, line);
        } catch (...) {
        }
        return;
    }
    // One write per line, so lines of concurrent threads do not mix.
    std::fprintf(stderr, "zedUROV: %s\n", line);
}

void reportProtocolViolation(const char* peer_ip, uint16_t port, const char* what) {
    // fetch_add returns the old value, so concurrent callers each get their own n and exactly one
    // of them sees 1000.
    const uint64_t n = g_violations.fetch_add(1, std::memory_order_relaxed) + 1;
    if (sparingly(n)) {
        ZIRU_REPORT_ERROR(
            "protocol violation on the link from %s to port %u (%s), link closed; %llu so far",
            peer_ip, static_cast<unsigned>(port), what, static_cast<unsigned long long>(n));
    }
}

void reportFrameTimeout(const char* peer_ip, uint16_t port, unsigned seconds) {
    const uint64_t n = g_timed_out.fetch_add(1, std::memory_order_relaxed) + 1;
    if (sparingly(n)) {
        ZIRU_REPORT_ERROR(
            "a frame on the link from %s to port %u was not finished within %u s, link closed; "
            "%llu so far",
            peer_ip, static_cast<unsigned>(port), seconds, static_cast<unsigned long long>(n));
    }
}

void reportLinkRefused(const char* peer_ip, uint16_t port, const char* cap) {
    g_refused.fetch_add(1, std::memory_order_relaxed);
    RefusalReports& r = refusalReports();
    uint64_t count = 0;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        ++r.since_last;
        const auto now = std::chrono::steady_clock::now();
        if (r.any && now - r.last < std::chrono::seconds(1)) return;
        r.any = true;
        r.last = now;
        // Taken out under the lock so that the log function runs without it. With refusals at 0,
        // 0.3, 0.6 and 1.2 s, the first line says 1 and the next, at 1.2 s, says 3.
        count = r.since_last;
        r.since_last = 0;
    }
    ZIRU_REPORT_ERROR(
        "new link from %s to port %u closed at once: over the %s; %llu refused since the last "
        "report",
        peer_ip, static_cast<unsigned>(port), cap, static_cast<unsigned long long>(count));
}

void countDroppedDatagram() {
    g_dropped_datagrams.fetch_add(1, std::memory_order_relaxed);
}

void countAcceptedLink() {
    g_accepted.fetch_add(1, std::memory_order_relaxed);
}

uint64_t protocolViolations() {
    return g_violations.load(std::memory_order_relaxed);
}
uint64_t droppedDatagrams() {
    return g_dropped_datagrams.load(std::memory_order_relaxed);
}
uint64_t framesTimedOut() {
    return g_timed_out.load(std::memory_order_relaxed);
}
uint64_t linksRefused() {
    return g_refused.load(std::memory_order_relaxed);
}
uint64_t linksAccepted() {
    return g_accepted.load(std::memory_order_relaxed);
}

}  // namespace ziru::link
