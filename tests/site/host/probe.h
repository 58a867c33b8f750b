// Whether an address answers at all on the site's network: a TCP connection
// to a port where nothing listens is refused by a host that has the address,
// and goes unanswered when no host has it.
#ifndef SITE_HOST_PROBE_H
#define SITE_HOST_PROBE_H

#include <chrono>
#include <string>

namespace site {

enum class Answer { kRefused, kAccepted, kSilent };

/// Connects to address:port with a bounded wait.
Answer probe(const std::string& address, int port, std::chrono::milliseconds timeout);

}  // namespace site

#endif  // SITE_HOST_PROBE_H
