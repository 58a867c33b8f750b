/*
 * Drives one TCP connection by hand with plain socket calls. The constructor binds and connects,
 * and the other methods depend on fd_, which stays -1 if that failed, so sends report failure and
 * reads return nothing. readFrame keeps bytes that arrived behind a frame in pending_ for its next
 * call. closedWithin reads from the same socket but throws the data away, so frames a test still
 * wants must be read before it is called.
 */
#include "raw_lane.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/loopback.h"
#include "lanesim/protocol.h"

namespace e2e {

RawLane::RawLane(const char* local_ip, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, local_ip, &local.sin_addr);
    const sockaddr_in sdk = common::loopbackAddress(port);
    // Binding before connecting fixes the source address the SDK sees. The local port stays 0, so
    // the kernel picks a free one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&sdk), sizeof sdk) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

RawLane::~RawLane() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawLane::sendRequest(uint16_t code, uint32_t device_id, uint32_t session,
                          const std::string& body) {
    return sendBytes(
        ziru::frame::encodeFrame(lanesim::requestHeader(code, 16, device_id, session), body));
}

bool RawLane::sendBytes(const std::vector<uint8_t>& bytes) {
    return fd_ >= 0 && common::sendAll(fd_, bytes.data(), bytes.size());
}

// A full socket buffer ends the loop with a partial count, because MSG_DONTWAIT makes send fail
// instead of waiting. MSG_NOSIGNAL turns a send on a broken link into an error rather than a
// SIGPIPE that would end the test process.
std::size_t RawLane::sendSome(const std::vector<uint8_t>& bytes) {
    std::size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        const ssize_t n =
            ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

std::optional<RawFrame> RawLane::readFrame(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::size_t used = 0;
        // Bytes left from an earlier read are decoded before the clock is checked, so a second
        // frame that came in the same recv is returned even with a time-out of 0.
        if (!pending_.empty()) {
            const auto r = decoder_.feed(pending_.data(), pending_.size(), used);
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(used));
            if (r == ziru::frame::Decoder::Result::kFrame) {
                return RawFrame{decoder_.head(),
                                std::string(reinterpret_cast<const char*>(decoder_.body()),
                                            decoder_.bodyLength())};
            }
            if (r == ziru::frame::Decoder::Result::kBad) return std::nullopt;
        }
        // The time left is worked out again on each pass, so a frame arriving in small pieces
        // cannot stretch the wait beyond the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (fd_ < 0 || left.count() <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        uint8_t buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        pending_.insert(pending_.end(), buf, buf + n);
    }
}

bool RawLane::closedWithin(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        uint8_t buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // Both an orderly close (0) and a receive error such as a reset count as closed.
        if (n <= 0) return true;
    }
    return false;
}

bool RawLane::answer(const RawFrame& command) {
    return sendBytes(
        ziru::frame::encodeFrame(lanesim::answerHeader(command.head, lanesim::kStatusOk), "{}"));
}

}  // namespace e2e
