// Waits and checks that several scenarios share.
#ifndef SITE_HOST_SCENARIO_SUPPORT_H
#define SITE_HOST_SCENARIO_SUPPORT_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "journal.h"
#include "outcome.h"
#include "sdk_session.h"
#include "site.h"

namespace site {

using namespace std::chrono_literals;

/// Polls pred every period until it holds or the time-out passes.
bool pollUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
               std::chrono::milliseconds period = 100ms);

/// Lanes first..last.
std::vector<int> laneRange(int first, int last);

/// Waits until the SDK has a link open for each lane's device, registered from
/// the lane's address, and each lane's simulator says it is registered.
bool waitRegistered(Site& site, const std::vector<int>& lanes, std::chrono::milliseconds timeout);

/// Starts the SDK and waits for every lane; checks both. False when the
/// scenario cannot go on.
bool startAndWaitForLanes(Site& site, SdkSession& sdk, Outcome& out,
                          std::chrono::milliseconds timeout);

/// The links of this address that closed at or after since.
std::vector<Connection> closedSince(const std::string& ip, Clock::time_point since);

/// Opens the barrier of every listed lane from threads at once (at most
/// `threads`), and returns each lane's result in the order given.
std::vector<CommandResult> openAll(const std::vector<int>& lanes, int timeout_s, int threads = 16);

/// How many of the lanes' barriers openAll opened.
int openedCount(const std::vector<int>& lanes, int timeout_s);

/// Opens every lane's barrier and checks that each command succeeded.
bool checkEveryLaneCommanded(Site& site, Outcome& out, const std::string& what);

/// A counter of the host's network namespace from /proc/net/netstat or
/// /proc/net/snmp, e.g. ("TcpExt", "ListenOverflows"); -1 when absent.
long long netCounter(const std::string& group, const std::string& name);

/// The dead-link bound in force for the SDK (ZIRU_DEAD_LINK_SECONDS or the default).
std::chrono::seconds deadLinkBound();

/// Milliseconds between two moments.
std::chrono::milliseconds between(Clock::time_point from, Clock::time_point to);

}  // namespace site

#endif  // SITE_HOST_SCENARIO_SUPPORT_H
