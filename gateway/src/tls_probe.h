// Why a TLS connection to the broker fails, in the words an operator needs:
// the client library reports only "certificate verify failed" or a closed
// socket. After a failed attempt the link opens a connection of its own with
// the same files and reads the verification result, the names in the
// broker's certificate and the broker's alert.
#ifndef LANEGW_TLS_PROBE_H
#define LANEGW_TLS_PROBE_H

#include <chrono>
#include <string>

#include "config.h"

namespace lanegw {

/// The reason a TLS session with uri (ssl:// or mqtts://) and the files of c
/// fails, e.g. "the broker's certificate has expired (not valid after ...)";
/// empty when the probe finds no fault in TLS (the fault lies elsewhere).
/// Blocks for up to about twice timeout.
std::string diagnoseTls(const std::string& uri, const BrokerConfig& c,
                        std::chrono::milliseconds timeout);

}  // namespace lanegw

#endif  // LANEGW_TLS_PROBE_H
