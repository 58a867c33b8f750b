// A TCP listener on one nominal port; every link it accepts feeds its receive function.
#ifndef ZEDUROV_NET_TCP_SERVER_H
#define ZEDUROV_NET_TCP_SERVER_H

#include <asio/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

#include "net/endpoint.h"
#include "net/runtime.h"
#include "net/socket_types.h"

namespace ziru::link {

/// Listens on bind address and nominal port + offset, accepts links and starts them.
class TcpServer final : public Endpoint, public std::enable_shared_from_this<TcpServer> {
  public:
    /// Opens and binds the listener; null (and ec set) when the port cannot be had.
    static std::shared_ptr<TcpServer> open(Runtime& runtime, const Settings& settings,
                                           uint16_t port, ZIRU_RecvFunc recv, asio::error_code& ec);

    TcpServer(Runtime& runtime, const Settings& settings, uint16_t port, ZIRU_RecvFunc recv);

    uint16_t port() const { return port_; }
    /// The settings the server was opened with; its links use them too.
    const Settings& settings() const { return settings_; }
    ZIRU_RecvFunc receiveFunction() const { return recv_.load(std::memory_order_acquire); }
    /// Replaces the receive function of this listener and of its open links.
    void setReceiveFunction(ZIRU_RecvFunc recv) { recv_.store(recv, std::memory_order_release); }

    /// Starts accepting (on the accepting thread).
    void start();

    bool sendFrame(const ZIRU_HEAD_Para&, const uint8_t*, std::size_t) override { return false; }
    void close() override;

  private:
    void awaitIncoming();
    void acceptWaiting();
    void retryLater();
    void adopt(int fd, const asio::ip::tcp::endpoint& peer);

    Runtime& runtime_;
    const Settings settings_;
    const uint16_t port_;
    std::atomic<ZIRU_RecvFunc> recv_;
    const Executor executor_;
    Acceptor acceptor_;
    Timer retry_timer_;
    bool closed_ = false;
};

}  // namespace ziru::link

#endif  // ZEDUROV_NET_TCP_SERVER_H
