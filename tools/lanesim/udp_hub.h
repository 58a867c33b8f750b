// The one UDP receiver of the simulator. A broadcast does not reach loopback
// addresses, so the SDK's UDP client is pointed here and every datagram is
// handed to each simulated device, which answers from its own address.
#ifndef LANESIM_UDP_HUB_H
#define LANESIM_UDP_HUB_H

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "zedurov/ziru_link.h"

namespace lanesim {

/// Receives LAN requests and fans them out. io thread only, apart from start.
class UdpHub : public std::enable_shared_from_this<UdpHub> {
  public:
    using Handler = std::function<void(const ZIRU_HEAD_Para&, const std::string& body,
                                       const asio::ip::address& from)>;

    UdpHub(asio::io_context& io, Handler handler);

    /// Binds the receiver; false with a message when the port is taken.
    bool open(const asio::ip::udp::endpoint& where, std::string& error);
    /// Starts receiving (posts to the io thread).
    void start();
    void stop();
    uint16_t port() const { return port_; }
    /// Datagrams that were not one well-formed frame.
    int dropped() const { return dropped_; }

  private:
    void receive();

    asio::ip::udp::socket socket_;
    Handler handler_;
    asio::ip::udp::endpoint sender_;
    std::array<uint8_t, 65536> buffer_{};
    uint16_t port_ = 0;
    int dropped_ = 0;
};

}  // namespace lanesim

#endif  // LANESIM_UDP_HUB_H
