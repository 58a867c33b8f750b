// A UDP client (sends to its destination) or server (bound to its port).
#ifndef ZEDUROV_NET_UDP_ENDPOINT_H
#define ZEDUROV_NET_UDP_ENDPOINT_H

#include <asio/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "net/endpoint.h"
#include "net/runtime.h"
#include "net/socket_types.h"

namespace ziru::link {

/// One UDP socket. Each datagram that holds exactly one frame reaches the
/// receive function; anything else is dropped. The client sends one datagram
/// per frame to its destination, from any thread.
class UdpEndpoint final : public Endpoint, public std::enable_shared_from_this<UdpEndpoint> {
  public:
    enum class Role { kClient, kServer };

    /// Opens the socket: a client on the bind address and an ephemeral port
    /// with broadcast allowed, a server on the bind address and port + offset.
    /// Null (and ec set) when that fails.
    static std::shared_ptr<UdpEndpoint> open(Runtime& runtime, const Settings& settings, Role role,
                                             uint16_t port, ZIRU_RecvFunc recv,
                                             asio::error_code& ec);

    UdpEndpoint(Runtime& runtime, const Settings& settings, Role role, uint16_t port,
                ZIRU_RecvFunc recv);

    void setReceiveFunction(ZIRU_RecvFunc recv) { recv_.store(recv, std::memory_order_release); }

    /// Starts receiving (on the endpoint's thread).
    void start();

    /// One datagram to the destination (clients only); false for a body that
    /// does not fit one datagram or when the datagram could not be sent.
    bool sendFrame(const ZIRU_HEAD_Para& head, const uint8_t* body, std::size_t len) override;
    void close() override;

  private:
    void receiveNext();
    void onReceive(const asio::error_code& ec, std::size_t n);
    void closeNow();
    bool sendDatagram(const uint8_t* preamble, const uint8_t* body, std::size_t len);

    Runtime& runtime_;
    const Role role_;
    const uint16_t port_;
    const uint32_t max_body_;
    std::atomic<ZIRU_RecvFunc> recv_;
    UdpSocket socket_;
    int fd_ = -1;
    asio::ip::udp::endpoint destination_;
    char port_text_[kPortTextSize];

    // Receive side, the endpoint's thread only.
    std::unique_ptr<uint8_t[]> buf_;
    asio::ip::udp::endpoint sender_;
    bool closed_ = false;
    std::optional<WorkGuard> close_guard_;

    // Senders write on the descriptor from their own threads; the descriptor
    // is closed only when none is inside.
    std::mutex send_mutex_;
    int senders_ = 0;
    bool closing_ = false;
    bool close_waits_ = false;
};

}  // namespace ziru::link

#endif  // ZEDUROV_NET_UDP_ENDPOINT_H
