/*
 * Makes one non-blocking TCP connect and sorts the outcome into three answers, waiting in poll()
 * for at most the given time-out. Silence is the starting value, and only a completed or a refused
 * connection replaces it. The socket is closed before returning, so an accepted connection is not
 * kept.
 */
#include "probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace site {

Answer probe(const std::string& address, int port, std::chrono::milliseconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Answer::kSilent;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    Answer answer = Answer::kSilent;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        answer = Answer::kAccepted;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
            // poll() also wakes for a failed connect, so writability alone proves nothing;
            // SO_ERROR tells which it was.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == 0) answer = Answer::kAccepted;
            if (err == ECONNREFUSED) answer = Answer::kRefused;
            // EHOSTUNREACH: nobody answered the address resolution.
        }
    } else if (errno == ECONNREFUSED) {
        // A refusal can also be reported by connect() itself, without the wait.
        answer = Answer::kRefused;
    }
    ::close(fd);
    return answer;
}

}  // namespace site
