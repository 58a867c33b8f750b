// Plain blocking loopback sockets for the benchmark's peers and baselines.
#ifndef BENCH_LINK_RAW_SOCKET_H
#define BENCH_LINK_RAW_SOCKET_H

#include <cstddef>
#include <cstdint>
#include "common/loopback.h"

namespace linkbench {

/// A listening socket on 127.0.0.1 and an ephemeral port.
int listenLoopback(uint16_t& port);
/// A connected socket to 127.0.0.1:port with TCP_NODELAY, or -1.
int connectLoopback(uint16_t port);
/// Accepts one link with TCP_NODELAY, or -1.
int acceptOne(int listen_fd);
using common::sendAll;
bool readExact(int fd, void* data, std::size_t len);
void closeFd(int fd);

/// Counts frames in a byte stream without looking at their bodies.
class FrameSplitter {
  public:
    /// Consumes bytes; returns how many frames they completed.
    std::size_t feed(const uint8_t* p, std::size_t n);

  private:
    uint8_t preamble_[28] = {};
    std::size_t have_ = 0;
    uint64_t skip_ = 0;
};

}  // namespace linkbench

#endif  // BENCH_LINK_RAW_SOCKET_H
