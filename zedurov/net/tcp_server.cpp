// A TCP listener and the set-up of the links it accepts.
#include "net/tcp_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "net/dead_link.h"
#include "net/diagnostics.h"
#include "net/tcp_link.h"

namespace ziru::link {

namespace {

// Pause before accepting again when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// Links taken from the accept queue at once before waiting again.
constexpr int kAcceptBurst = 256;

// The kernel clamps a listen backlog to its own maximum (net.core.somaxconn),
// so asking for the largest value gets whatever the system allows.
constexpr int kLargestBacklog = INT_MAX;

bool setTcpOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Options set on the listener are inherited by every link it accepts (Linux
// copies them into the accepted socket), which saves six calls per link.
void configureListener(int fd, const Settings& settings) {
    setTcpOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    applyDeadLinkTiming(fd, deadLinkTiming(settings.dead_link));
}

bool outOfResources(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

const char* capName(Registry::Admission a) {
    return a == Registry::Admission::kOverTotalCap ? "cap of open links (ZIRU_MAX_LINKS)"
                                                   : "cap of links per address "
                                                     "(ZIRU_MAX_LINKS_PER_ADDRESS)";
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
    if (!ec) a.listen(kLargestBacklog, ec);
    if (!ec) a.non_blocking(true, ec);  // for the bursts of accepts
    if (ec) return nullptr;
    configureListener(a.native_handle(), settings);
    return server;
}

TcpServer::TcpServer(Runtime& runtime, const Settings& settings, uint16_t port, ZIRU_RecvFunc recv)
    : runtime_(runtime),
      settings_(settings),
      port_(port),
      recv_(recv),
      executor_(runtime.acceptContext().get_executor()),
      acceptor_(executor_),
      retry_timer_(executor_) {}

void TcpServer::start() {
    asio::post(executor_, [self = shared_from_this()] {
        if (!self->closed_) self->awaitIncoming();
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

void TcpServer::awaitIncoming() {
    acceptor_.async_wait(asio::socket_base::wait_read,
                         [self = shared_from_this()](const asio::error_code& ec) {
                             if (self->closed_ || ec) return;  // closed
                             self->acceptWaiting();
                         });
}

void TcpServer::acceptWaiting() {
    // Accepting by hand picks each link's I/O thread only once it is accepted
    // and admitted, so neither a failed accept nor a refused link takes a turn.
    for (int i = 0; i < kAcceptBurst; ++i) {
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        const int fd = ::accept4(acceptor_.native_handle(), reinterpret_cast<sockaddr*>(&from),
                                 &from_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (outOfResources(errno)) {
                ZIRU_REPORT_ERROR(
                    "cannot accept on port %u: %s; retrying", static_cast<unsigned>(port_),
                    asio::error_code(errno, asio::system_category()).message().c_str());
                retryLater();
                return;
            }
            continue;  // the peer gave up before we accepted: go on
        }
        asio::ip::tcp::endpoint peer;
        const std::size_t len = std::min<std::size_t>(from_len, peer.capacity());
        std::memcpy(peer.data(), &from, len);
        peer.resize(len);
        adopt(fd, peer);
    }
    awaitIncoming();
}

void TcpServer::retryLater() {
    retry_timer_.expires_after(kAcceptRetryDelay);
    retry_timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (!ec && !self->closed_) self->acceptWaiting();
    });
}

void TcpServer::adopt(int fd, const asio::ip::tcp::endpoint& peer) {
    const asio::ip::address address = plainAddress(peer.address());
    LinkSocket socket(runtime_.linkContext().get_executor());
    asio::error_code ec;
    socket.assign(peer.protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    auto link = std::make_shared<TcpLink>(runtime_, shared_from_this(), std::move(socket), address,
                                          settings_);
    const Registry::Admission admitted =
        runtime_.registry().addLink(link, settings_.max_links, settings_.max_links_per_address);
    switch (admitted) {
        case Registry::Admission::kAdmitted:
            runtime_.takeLinkTurn();
            link->start();
            return;
        case Registry::Admission::kOverTotalCap:
        case Registry::Admission::kOverAddressCap: {
            char ip[kIpTextSize];
            formatAddress(address, ip);
            reportLinkRefused(ip, port_, capName(admitted));
            break;
        }
        case Registry::Admission::kRefused:
            break;  // stopping or out of socket ids
    }
    // The link closes unseen when its last reference goes, here.
}

}  // namespace ziru::link
