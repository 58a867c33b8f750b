/*
 * Finds the process's own broker connections from outside the client library, by walking its open
 * descriptors and comparing each peer's port with those taken from the broker URIs. It relies on
 * Linux's /proc, and only sockets already connected at the time of the call are reached, so a new
 * connection needs a new call.
 */
#include "socket_tuning.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lanegw {

std::vector<int> brokerPorts(const std::vector<std::string>& uris) {
    std::vector<int> ports;
    for (const auto& u : uris) {
        const bool tls = u.rfind("ssl://", 0) == 0 || u.rfind("mqtts://", 0) == 0;
        const auto colon = u.rfind(':');
        const auto scheme = u.find("://");
        int port = tls ? 8883 : 1883;
        if (colon != std::string::npos && scheme != std::string::npos && colon > scheme + 2)
            port = std::atoi(u.c_str() + colon + 1);
        ports.push_back(port);
    }
    return ports;
}

int setNoDelayTowards(const std::vector<int>& ports) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    int done = 0;
    while (dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        // The link's name tells a socket apart without touching a descriptor
        // that another thread may be using.
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // Besides the standard streams, this skips the entries "." and "..", which atoi turns into
        // 0.
        if (fd <= 2 || ::readlink(link.c_str(), target, sizeof target - 1) <= 0 ||
            std::strncmp(target, "socket:", 7) != 0)
            continue;
        int type = 0;
        socklen_t len = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
            continue;
        sockaddr_storage peer{};
        socklen_t plen = sizeof peer;
        // Fails for sockets without a peer, such as listening ones, which are passed over.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) continue;
        int port = 0;
        if (peer.ss_family == AF_INET)
            port = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
        if (peer.ss_family == AF_INET6)
            port = ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) continue;
        const int one = 1;
        done += ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
    }
    ::closedir(dir);
    return done;
}

}  // namespace lanegw
