// Keep-alive and user time-out options from the dead-link bound.
#include "net/dead_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace ziru::link {

namespace {

// Unanswered probes between the first one and the bound.
constexpr int kProbesAfterTheFirst = 20;

bool setOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

DeadLinkTiming deadLinkTiming(std::chrono::seconds bound) {
    const int seconds = static_cast<int>(
        std::clamp<long long>(bound.count(), kMinDeadLinkSeconds, kMaxDeadLinkSeconds));
    DeadLinkTiming t;
    t.idle_seconds = std::max(1, seconds / 3);
    const int rest = seconds - t.idle_seconds;
    t.interval_seconds = std::max(1, rest / kProbesAfterTheFirst);
    // Enough probes to reach the bound; kernels that ignore the user time-out
    // for keep-alive then give up at about the same time.
    t.probes = std::max(1, (rest + t.interval_seconds - 1) / t.interval_seconds);
    t.user_timeout_ms = static_cast<unsigned>(seconds) * 1000u;
    return t;
}

bool applyDeadLinkTiming(int fd, const DeadLinkTiming& timing) {
    bool ok = setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    ok &= setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, timing.idle_seconds);
    ok &= setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, timing.interval_seconds);
    ok &= setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, timing.probes);
    ok &= setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(timing.user_timeout_ms));
    return ok;
}

}  // namespace ziru::link
