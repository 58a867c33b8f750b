// The simulator's control socket: a Unix datagram socket at a path, so that a
// test in another network namespace can tell the lanes of this process what to
// do now and read their counters. One command per datagram; the answer goes
// back to the sender's own path, when it has one.
#ifndef LANESIM_CONTROL_SOCKET_H
#define LANESIM_CONTROL_SOCKET_H

#include <asio/io_context.hpp>
#include <asio/local/datagram_protocol.hpp>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace lanesim {

/// Receives commands on the io thread. start() and stop() from any thread.
class ControlSocket : public std::enable_shared_from_this<ControlSocket> {
  public:
    /// Takes one command, returns the answer (empty: none is sent).
    using Handler = std::function<std::string(const std::string& command)>;

    ControlSocket(asio::io_context& io, Handler handler);

    /// Binds the path (a stale socket file there is removed first); false with
    /// a message when it cannot.
    bool open(const std::string& path, std::string& error);
    void start();
    /// Closes the socket and removes its path.
    void stop();

  private:
    void receive();

    asio::local::datagram_protocol::socket socket_;
    asio::local::datagram_protocol::endpoint sender_;
    Handler handler_;
    std::string path_;
    std::array<char, 65536> buffer_{};
};

}  // namespace lanesim

#endif  // LANESIM_CONTROL_SOCKET_H
