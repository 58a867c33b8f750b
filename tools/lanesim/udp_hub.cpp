/*
 * Receives datagrams and hands the header and a copy of the body of each well-formed frame to a
 * handler. After open succeeds, start and stop post their work to the socket's executor, where one
 * receive at a time fills buffer_ and sender_ and is then renewed. Pending work holds
 * shared_from_this, so the hub must be owned by a shared_ptr, and it stays alive until the socket
 * is closed and the loop ends.
 */
#include "lanesim/udp_hub.h"

#include <asio/post.hpp>

#include "frame/frame_codec.h"

namespace lanesim {

UdpHub::UdpHub(asio::io_context& io, Handler handler) : socket_(io), handler_(std::move(handler)) {}

bool UdpHub::open(const asio::ip::udp::endpoint& where, std::string& error) {
    asio::error_code ec;
    socket_.open(where.protocol(), ec);
    if (!ec) socket_.bind(where, ec);
    if (ec) {
        // The text is built before close, which overwrites ec.
        error = "cannot bind UDP " + where.address().to_string() + ":" +
                std::to_string(where.port()) + ": " + ec.message();
        socket_.close(ec);
        return false;
    }
    port_ = socket_.local_endpoint(ec).port();
    return true;
}

void UdpHub::start() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->receive(); });
}

void UdpHub::stop() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        asio::error_code ec;
        self->socket_.close(ec);
    });
}

void UdpHub::receive() {
    if (!socket_.is_open()) return;
    socket_.async_receive_from(
        asio::buffer(buffer_), sender_,
        [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
            // Returning without a new receive ends the loop and drops its reference to the hub.
            if (ec == asio::error::operation_aborted || !self->socket_.is_open()) return;
            if (!ec) {
                ZIRU_HEAD_Para head{};
                const uint8_t* body = nullptr;
                uint32_t len = 0;
                if (ziru::frame::decodeDatagram(self->buffer_.data(), n,
                                                ziru::frame::kDefaultMaxBody, head, body, len)) {
                    self->handler_(head, std::string(reinterpret_cast<const char*>(body), len),
                                   self->sender_.address());
                } else {
                    ++self->dropped_;
                }
            }
            // Reached after a receive error or a malformed datagram too, so neither stops the hub.
            self->receive();
        });
}

}  // namespace lanesim
