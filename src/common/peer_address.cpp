/*
 * Strips the mapped prefix by returning a pointer into the caller's own string, so the result
 * lives no longer than it.
 */
#include "common/peer_address.h"

#include <strings.h>

#include <cstring>

const char* plainPeerIp(const char* ip) {
    static constexpr char kMappedPrefix[] = "::ffff:";
    if (ip != nullptr && strncasecmp(ip, kMappedPrefix, sizeof(kMappedPrefix) - 1) == 0 &&
        std::strchr(ip + sizeof(kMappedPrefix) - 1, '.') != nullptr) {
        return ip + sizeof(kMappedPrefix) - 1;
    }
    return ip;
}
