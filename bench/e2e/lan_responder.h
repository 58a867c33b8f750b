// Devices answering the LAN search: each search request that reaches the
// responder is answered at once by every device, each from its own address, as
// a burst of datagrams towards the SDK's UDP server port.
#ifndef BENCH_E2E_LAN_RESPONDER_H
#define BENCH_E2E_LAN_RESPONDER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace e2ebench {

class LanResponder {
  public:
    /// Binds the socket the search requests are sent to (127.0.0.1, an
    /// ephemeral port) and one socket for each of `devices` devices.
    bool open(std::size_t devices, std::string& error);
    /// Answers requests until destruction, sending the replies to `reply_port`.
    void start(uint16_t reply_port);
    ~LanResponder();

    uint16_t requestPort() const { return request_port_; }
    /// Searches answered so far.
    int searches() const { return searches_.load(); }

  private:
    void run();

    int request_fd_ = -1;
    uint16_t request_port_ = 0;
    uint16_t reply_port_ = 0;
    std::size_t first_ = 0;
    std::vector<int> device_fds_;
    std::vector<std::string> bodies_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> searches_{0};
};

}  // namespace e2ebench

#endif  // BENCH_E2E_LAN_RESPONDER_H
