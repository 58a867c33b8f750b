// A TCP listener and the set-up of the links it accepts.
#include "net/tcp_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <asio/post.hpp>

#include <chrono>

#include "net/diagnostics.h"
#include "net/tcp_link.h"

namespace ziru::link {

namespace {

// Keep-alive probes after 30 s of silence, every 10 s, 6 of them: a dead
// peer is noticed after about 90 s. Unacknowledged output gives up as late.
constexpr int kKeepIdleSeconds = 30;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepCount = 6;
constexpr unsigned kUserTimeoutMs = 90000;

// Pause before accepting again when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// Links taken from the accept queue at once before waiting again.
constexpr int kAcceptBurst = 64;

bool setTcpOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Options set on the listener are inherited by every link it accepts (Linux
// copies them into the accepted socket), which saves six calls per link.
void configureListener(int fd) {
    setTcpOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setTcpOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setTcpOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
    setTcpOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
    setTcpOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    setTcpOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs));
}

bool outOfResources(const asio::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
           ec == asio::error::no_memory || ec.value() == ENFILE;
}

}  // namespace

std::shared_ptr<TcpServer> TcpServer::open(Runtime& runtime, const Settings& settings,
                                           uint16_t port, ZIRU_RecvFunc recv,
                                           asio::error_code& ec) {
    uint16_t real_port = 0;
    if (!offsetPort(port, settings.port_offset, real_port)) {
        ec = asio::error::invalid_argument;
        return nullptr;
    }
    auto server = std::make_shared<TcpServer>(runtime, settings, port, recv);
    Acceptor& a = server->acceptor_;
    const asio::ip::tcp::endpoint local(settings.bind_address, real_port);
    a.open(local.protocol(), ec);
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(local, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) a.non_blocking(true, ec);  // for the bursts of accepts
    if (ec) return nullptr;
    configureListener(a.native_handle());
    return server;
}

TcpServer::TcpServer(Runtime& runtime, const Settings& settings, uint16_t port, ZIRU_RecvFunc recv)
    : runtime_(runtime),
      settings_(settings),
      port_(port),
      recv_(recv),
      executor_(runtime.nextContext().get_executor()),
      acceptor_(executor_),
      retry_timer_(executor_) {}

void TcpServer::start() {
    asio::post(executor_, [self = shared_from_this()] {
        if (!self->closed_) self->acceptNext();
    });
}

void TcpServer::close() {
    asio::post(executor_, [self = shared_from_this()] {
        if (self->closed_) return;
        self->closed_ = true;
        asio::error_code ignored;
        self->acceptor_.close(ignored);
        self->retry_timer_.cancel();
        self->runtime_.registry().release(self->id(), self.get());
    });
}

void TcpServer::acceptNext() {
    // Links are spread over the I/O threads, so they are served side by side.
    incoming_.emplace(runtime_.nextContext().get_executor());
    acceptor_.async_accept(
        *incoming_, incoming_peer_,
        [self = shared_from_this()](const asio::error_code& ec) { self->onAccept(ec); });
}

void TcpServer::onAccept(const asio::error_code& ec) {
    if (closed_ || ec == asio::error::operation_aborted) return;
    if (ec) {
        incoming_.reset();
        if (outOfResources(ec)) {
            report("cannot accept on port %u: %s; retrying", static_cast<unsigned>(port_),
                   ec.message().c_str());
            retry_timer_.expires_after(kAcceptRetryDelay);
            retry_timer_.async_wait([self = shared_from_this()](const asio::error_code& wait_ec) {
                if (!wait_ec && !self->closed_) self->acceptNext();
            });
            return;
        }
        acceptNext();  // the peer gave up before we accepted: go on
        return;
    }
    LinkSocket socket = std::move(*incoming_);
    incoming_.reset();
    adopt(std::move(socket), incoming_peer_);
    // Whatever else waits in the queue is taken now; errors are left to the
    // next asynchronous accept.
    for (int i = 0; i < kAcceptBurst; ++i) {
        LinkSocket next(runtime_.nextContext().get_executor());
        asio::ip::tcp::endpoint peer;
        asio::error_code burst_ec;
        acceptor_.accept(next, peer, burst_ec);
        if (burst_ec) break;
        adopt(std::move(next), peer);
    }
    acceptNext();
}

void TcpServer::adopt(LinkSocket socket, const asio::ip::tcp::endpoint& peer) {
    asio::error_code ec;
    socket.non_blocking(true, ec);  // the drain reads must never block
    if (ec) return;                 // the peer is already gone
    auto link = std::make_shared<TcpLink>(runtime_, shared_from_this(), std::move(socket),
                                          plainAddress(peer.address()), settings_);
    // Refused when the library is stopping or out of socket ids: the link
    // closes unseen when its last reference goes.
    if (runtime_.registry().addLink(link)) link->start();
}

}  // namespace ziru::link
