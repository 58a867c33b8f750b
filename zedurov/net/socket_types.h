// Socket types of the library. Each I/O thread runs an io_context of its own,
// and every endpoint lives on one of them, so the handlers of one endpoint
// never overlap and need no strand.
#ifndef ZEDUROV_NET_SOCKET_TYPES_H
#define ZEDUROV_NET_SOCKET_TYPES_H

#include <asio/basic_datagram_socket.hpp>
#include <asio/basic_socket_acceptor.hpp>
#include <asio/basic_stream_socket.hpp>
#include <asio/basic_waitable_timer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>

namespace ziru::link {

using Executor = asio::io_context::executor_type;
using LinkSocket = asio::basic_stream_socket<asio::ip::tcp, Executor>;
using Acceptor = asio::basic_socket_acceptor<asio::ip::tcp, Executor>;
using UdpSocket = asio::basic_datagram_socket<asio::ip::udp, Executor>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                         asio::wait_traits<std::chrono::steady_clock>, Executor>;

/// Room for the text of any IP address and its terminator.
inline constexpr std::size_t kIpTextSize = 48;
/// Room for a port as decimal text and its terminator.
inline constexpr std::size_t kPortTextSize = 8;

/// An IPv4 address mapped into IPv6 as the plain IPv4 address.
asio::ip::address plainAddress(const asio::ip::address& a);

/// Writes the address as text into out (kIpTextSize bytes).
void formatAddress(const asio::ip::address& a, char* out);

}  // namespace ziru::link

#endif  // ZEDUROV_NET_SOCKET_TYPES_H
