// Plain blocking loopback sockets for the benchmark's peers and baselines.
#include "raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace linkbench {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void noDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

int listenLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4096) != 0) {
        ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // Bound with port 0, so the kernel picks a free port, and getsockname reads back which one. On
    // failure the function returns earlier and leaves port as it was.
    port = ntohs(a.sin_port);
    return fd;
}

int connectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    noDelay(fd);
    return fd;
}

int acceptOne(int listen_fd) {
    const int fd = ::accept(listen_fd, nullptr, nullptr);
    if (fd >= 0) noDelay(fd);
    return fd;
}

bool readExact(int fd, void* data, std::size_t len) {
    auto* p = static_cast<uint8_t*>(data);
    while (len > 0) {
        const ssize_t n = ::recv(fd, p, len, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed the stream. Bytes already read are then in data, but false
        // says the block is incomplete.
        if (n <= 0) return false;
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

void closeFd(int fd) {
    if (fd >= 0) ::close(fd);
}

// State lives in skip_ (body bytes still to pass over) and have_ (preamble bytes gathered so far),
// so input may be cut anywhere. A 65,536-byte read of 116-byte frames completes 564 and leaves 112
// bytes: 28 of preamble and 84 of body, so skip_ stays at 4 and the next call starts there.
std::size_t FrameSplitter::feed(const uint8_t* p, std::size_t n) {
    std::size_t frames = 0;
    while (n > 0) {
        if (skip_ != 0) {
            const std::size_t k = skip_ < n ? static_cast<std::size_t>(skip_) : n;
            skip_ -= k;
            p += k;
            n -= k;
            frames += skip_ == 0 ? 1 : 0;
            continue;
        }
        uint32_t body = 0;
        // With nothing gathered and a full preamble at hand, the length is read in place.
        // Otherwise the bytes go to preamble_ until all 28 are there.
        if (have_ == 0 && n >= sizeof preamble_) {
            body = le32(p + 4);
            p += sizeof preamble_;
            n -= sizeof preamble_;
        } else {
            const std::size_t k = sizeof preamble_ - have_ < n ? sizeof preamble_ - have_ : n;
            std::memcpy(preamble_ + have_, p, k);
            have_ += k;
            p += k;
            n -= k;
            if (have_ < sizeof preamble_) break;
            have_ = 0;
            body = le32(preamble_ + 4);
        }
        // A frame without a body is complete with its preamble; the skip branch counts only the
        // others.
        if (body == 0) {
            ++frames;
        } else {
            skip_ = body;
        }
    }
    return frames;
}

}  // namespace linkbench
