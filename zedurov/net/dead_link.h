// How the link library notices a peer that went silent without closing its
// link (power loss, a cut cable): TCP keep-alive and the user time-out, both
// derived from one bound.
#ifndef ZEDUROV_NET_DEAD_LINK_H
#define ZEDUROV_NET_DEAD_LINK_H

#include <chrono>

namespace ziru::link {

/// Socket options that close a link once its peer has been silent for the bound.
struct DeadLinkTiming {
    int idle_seconds = 0;          // TCP_KEEPIDLE: silence before the first probe
    int interval_seconds = 0;      // TCP_KEEPINTVL: between unanswered probes
    int probes = 0;                // TCP_KEEPCNT: probes before giving up
    unsigned user_timeout_ms = 0;  // TCP_USER_TIMEOUT: the bound itself
};

/// Shortest and longest bound the library accepts, in seconds. Below two
/// seconds the first probe could not go out before the bound ends.
inline constexpr int kMinDeadLinkSeconds = 2;
inline constexpr int kMaxDeadLinkSeconds = 86400;

/// The options for a bound (clamped to the range above). Linux closes a link
/// when the user time-out has passed since the peer's last segment and a
/// probe went unanswered, so the first probe goes out after a third of the
/// bound and about twenty more follow until the bound, one of them at the
/// bound itself: a healthy idle peer answers every third of the bound, and a
/// silent one is closed at the bound, at most one interval later. Output that
/// stays unacknowledged for the bound closes the link too.
DeadLinkTiming deadLinkTiming(std::chrono::seconds bound);

/// Sets the options on a socket (a listener passes them on to every link it
/// accepts); false when the system refused one.
bool applyDeadLinkTiming(int fd, const DeadLinkTiming& timing);

}  // namespace ziru::link

#endif  // ZEDUROV_NET_DEAD_LINK_H
