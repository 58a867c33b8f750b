// UDP client and server endpoints.
#include "net/udp_endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <asio/post.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/frame_codec.h"
#include "net/diagnostics.h"

namespace ziru::link {

namespace {

// Room for the largest datagram, and one byte more for the body's terminator.
constexpr std::size_t kDatagramRoom = 65536;

// A burst of answers (a LAN search answered by a thousand devices) must fit
// the receive buffer while the receive function works.
constexpr int kReceiveBuffer = 8 * 1024 * 1024;

// Asks for a large receive buffer, beyond the system's maximum when the
// process may (SO_RCVBUFFORCE), and says what it got; `what` names the socket.
void enlargeReceiveBuffer(int fd, const std::string& what) {
    int size = kReceiveBuffer;
    const bool forced = ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) == 0;
    // Raising the limit by force needs a privilege. Without it the plain option is used, which the
    // kernel silently cuts to its maximum, so the size is read back below.
    if (!forced) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    int got = 0;
    socklen_t len = sizeof got;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len);
    got /= 2;  // Linux reports twice the payload room, for its own bookkeeping
    ZIRU_REPORT_INFO("%s: receive buffer of %d bytes (asked for %d%s)", what.c_str(), got,
                     kReceiveBuffer, got < kReceiveBuffer ? "; net.core.rmem_max limits it" : "");
}

std::string endpointText(const asio::ip::udp::endpoint& ep) {
    return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// A full send buffer is waited for a little, then the datagram is given up.
constexpr int kSendWaitMs = 100;
// Each attempt may wait kSendWaitMs, so a sender is held for about 300 ms at most.
constexpr int kSendAttempts = 3;

}  // namespace

std::shared_ptr<UdpEndpoint> UdpEndpoint::open(Runtime& runtime, const Settings& settings,
                                               Role role, uint16_t port, ZIRU_RecvFunc recv,
                                               asio::error_code& ec) {
    uint16_t real_port = 0;
    // offsetPort reports failure only by its result, so ec is filled in by hand.
    if (!offsetPort(port, settings.port_offset, real_port)) {
        ec = asio::error::invalid_argument;
        return nullptr;
    }
    auto ep = std::make_shared<UdpEndpoint>(runtime, settings, role, port, recv);
    UdpSocket& s = ep->socket_;
    const bool client = role == Role::kClient;
    // Port 0 lets the system pick the client's own port; for a client, real_port serves only as
    // the default destination's port.
    const asio::ip::udp::endpoint local(settings.bind_address, client ? 0 : real_port);
    s.open(local.protocol(), ec);
    // Linux refuses a send to a broadcast address, the default destination, unless this option is
    // set.
    if (!ec && client) s.set_option(asio::socket_base::broadcast(true), ec);
    if (!ec) s.bind(local, ec);
    if (ec) return nullptr;
    // Senders use the bare descriptor from their own threads, because the asio socket object must
    // not be shared between threads without locking.
    ep->fd_ = s.native_handle();
    if (client) {
        ep->destination_ = settings.udp_target.value_or(
            asio::ip::udp::endpoint(asio::ip::address_v4::broadcast(), real_port));
    }
    // The client sends from a port of the system's choosing: its line names
    // that port and where it sends to.
    asio::error_code ignored;
    const uint16_t own_port = s.local_endpoint(ignored).port();
    enlargeReceiveBuffer(ep->fd_, client ? "UDP client socket on port " + std::to_string(own_port) +
                                               " sending to " + endpointText(ep->destination_)
                                         : "UDP server socket on port " + std::to_string(own_port));
    return ep;
}

UdpEndpoint::UdpEndpoint(Runtime& runtime, const Settings& settings, Role role, uint16_t port,
                         ZIRU_RecvFunc recv)
    : runtime_(runtime),
      role_(role),
      port_(port),
      max_body_(settings.max_body),
      recv_(recv),
      socket_(runtime.nextContext().get_executor()),
      port_text_{},
      buf_(new uint8_t[kDatagramRoom + 1]) {
    // This is the nominal port, without the offset, formatted once and copied for each receive
    // call.
    std::snprintf(port_text_, sizeof port_text_, "%u", static_cast<unsigned>(port_));
}

void UdpEndpoint::start() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (!self->closed_) self->receiveNext();
    });
}

// One receive is outstanding at a time, since buf_ and sender_ are reused. The captured pointer
// keeps the endpoint alive until the handler has run.
void UdpEndpoint::receiveNext() {
    socket_.async_receive_from(
        asio::buffer(buf_.get(), kDatagramRoom), sender_,
        [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
            self->onReceive(ec, n);
        });
}

void UdpEndpoint::onReceive(const asio::error_code& ec, std::size_t n) {
    // Returning without another receiveNext ends the loop and lets go of the reference it held.
    if (closed_ || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
        return;
    }
    if (!ec) {
        ZIRU_HEAD_Para head{};
        const uint8_t* body = nullptr;
        uint32_t len = 0;
        if (frame::decodeDatagram(buf_.get(), n, max_body_, head, body, len)) {
            // The body ends up zero-terminated; for a datagram that fills kDatagramRoom the zero
            // lands in the extra byte the constructor allocates.
            buf_[frame::kPreambleSize + len] = 0;
            // Loaded once, so the null check and the call see the same function even if it is
            // replaced meanwhile.
            const ZIRU_RecvFunc fn = recv_.load(std::memory_order_acquire);
            char ip[kIpTextSize];
            char port[kPortTextSize];
            formatAddress(plainAddress(sender_.address()), ip);
            std::memcpy(port, port_text_, sizeof port);
            if (fn != nullptr) {
                try {
                    // The body lies in buf_, which the next receive overwrites, so it is valid
                    // only during this call. Until the call returns, further datagrams wait in the
                    // socket's receive buffer.
                    fn(id(), 0, head, len, buf_.get() + frame::kPreambleSize, ip, port);
                } catch (...) {
                    ZIRU_REPORT_ERROR("the receive function threw; ignored");
                }
            }
        } else {
            countDroppedDatagram();
        }
    }
    // Errors of single datagrams (an ICMP answer to an earlier send) do not
    // end the endpoint.
    receiveNext();
}

bool UdpEndpoint::sendFrame(const ZIRU_HEAD_Para& head, const uint8_t* body, std::size_t len) {
    if (role_ != Role::kClient || len > frame::kMaxDatagramBody || len > max_body_ ||
        (len != 0 && body == nullptr)) {
        return false;
    }
    {
        // The check and the count share one lock: either closeNow sees this sender and waits, or
        // this sender sees closing_ and gives up.
        std::lock_guard<std::mutex> lock(send_mutex_);
        if (closing_) return false;
        ++senders_;
    }
    uint8_t preamble[frame::kPreambleSize];
    frame::encodePreamble(head, static_cast<uint32_t>(len), preamble);
    // Sent outside the lock, so a sender waiting for buffer room does not hold up others.
    const bool sent = sendDatagram(preamble, body, len);
    bool close_now = false;
    {
        std::lock_guard<std::mutex> lock(send_mutex_);
        // With two senders active at the close, the first takes the count from 2 to 1 and does
        // nothing; the second reaches 0 and posts the close. closing_ keeps new senders out, so
        // this happens once.
        close_now = --senders_ == 0 && close_waits_;
    }
    if (close_now) {
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->closeNow(); });
    }
    return sent;
}

bool UdpEndpoint::sendDatagram(const uint8_t* preamble, const uint8_t* body, std::size_t len) {
    iovec iov[2] = {{const_cast<uint8_t*>(preamble), frame::kPreambleSize},
                    {const_cast<uint8_t*>(body), len}};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr*>(destination_.data());
    msg.msg_namelen = static_cast<socklen_t>(destination_.size());
    msg.msg_iov = iov;
    // An empty body may come with a null pointer, so its piece is left out.
    msg.msg_iovlen = len != 0 ? 2 : 1;
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n) == frame::kPreambleSize + len;
        // An interrupted call uses up an attempt but does not wait.
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, kSendWaitMs);
    }
    return false;
}

void UdpEndpoint::close() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->closeNow(); });
}

// Runs on the socket's executor, possibly more than once: a first run may only mark the close and
// leave the rest to a later one.
void UdpEndpoint::closeNow() {
    if (closed_) return;
    {
        std::lock_guard<std::mutex> lock(send_mutex_);
        closing_ = true;
        // Closing now would free the descriptor number while a sender still uses it, and its
        // datagram could go out through an unrelated socket that got the same number.
        if (senders_ > 0) {
            close_waits_ = true;  // the last sender posts the close again
            // The guard keeps the executor's context from running out of work before the last
            // sender posts.
            if (!close_guard_) close_guard_.emplace(socket_.get_executor());
            return;
        }
    }
    // Set before the socket closes, so a receive handler already queued returns at once.
    closed_ = true;
    asio::error_code ignored;
    socket_.close(ignored);
    runtime_.registry().release(id(), this);
    close_guard_.reset();
}

}  // namespace ziru::link
