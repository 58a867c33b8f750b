// The keep-alive options derived from the dead-link bound (white-box).
#include "net/dead_link.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using std::chrono::seconds;
using ziru::link::DeadLinkTiming;
using ziru::link::deadLinkTiming;

TEST(DeadLinkTiming, KnownBounds) {
    const struct {
        long long bound;
        int idle, interval, probes;
        unsigned user_timeout_ms;
    } cases[] = {
        {2, 1, 1, 1, 2000},
        {20, 6, 1, 14, 20000},
        {30, 10, 1, 20, 30000},
        {600, 200, 20, 20, 600000},
        {86400, 28800, 2880, 20, 86400000},
        {0, 1, 1, 1, 2000},                    // clamped up to the shortest bound
        {1000000, 28800, 2880, 20, 86400000},  // clamped down to the longest
    };
    for (const auto& c : cases) {
        const DeadLinkTiming t = deadLinkTiming(seconds(c.bound));
        EXPECT_EQ(t.idle_seconds, c.idle) << c.bound;
        EXPECT_EQ(t.interval_seconds, c.interval) << c.bound;
        EXPECT_EQ(t.probes, c.probes) << c.bound;
        EXPECT_EQ(t.user_timeout_ms, c.user_timeout_ms) << c.bound;
    }
}

// Linux gives up on a silent peer at the first keep-alive tick (the idle
// time, then every interval) that is at least the user time-out after the
// peer's last segment, or, where the user time-out is not used for
// keep-alive, after the last probe. Both must fall in [bound, bound + interval).
TEST(DeadLinkTiming, SilentPeerIsClosedAtTheBoundWhicheverRuleTheKernelApplies) {
    for (int bound = 2; bound <= 7200; ++bound) {
        const DeadLinkTiming t = deadLinkTiming(seconds(bound));
        ASSERT_GE(t.idle_seconds, 1);
        ASSERT_LE(t.idle_seconds, 32767) << "TCP_KEEPIDLE limit";
        ASSERT_LE(t.interval_seconds, 32767) << "TCP_KEEPINTVL limit";
        ASSERT_LE(t.probes, 127) << "TCP_KEEPCNT limit";
        ASSERT_GE(t.interval_seconds, 1) << bound;
        ASSERT_LE(t.interval_seconds, std::max(1, bound / 20)) << bound;
        int tick = t.idle_seconds + t.interval_seconds;  // a probe went out at the first tick
        while (tick < bound) tick += t.interval_seconds;
        EXPECT_LT(tick, bound + t.interval_seconds) << bound;
        const int last_probe_rule = t.idle_seconds + t.probes * t.interval_seconds;
        EXPECT_GE(last_probe_rule, bound) << bound;
        EXPECT_LT(last_probe_rule, bound + t.interval_seconds) << bound;
    }
}

TEST(DeadLinkTiming, OptionsReachTheSocket) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const DeadLinkTiming t = deadLinkTiming(seconds(30));
    ASSERT_TRUE(ziru::link::applyDeadLinkTiming(fd, t));
    const auto read = [fd](int level, int name) {
        int v = -1;
        socklen_t len = sizeof v;
        ::getsockopt(fd, level, name, &v, &len);
        return v;
    };
    EXPECT_EQ(read(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(read(IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(read(IPPROTO_TCP, TCP_KEEPINTVL), 1);
    EXPECT_EQ(read(IPPROTO_TCP, TCP_KEEPCNT), 20);
    EXPECT_EQ(read(IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);
    ::close(fd);
}

}  // namespace
