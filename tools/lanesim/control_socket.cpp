/*
 * Answers text commands that arrive as datagrams, one at a time: receive() waits for a datagram,
 * hands it to the handler, sends back a non-empty answer and waits again. open() must succeed
 * before start(), because receive() returns at once on a closed socket. The work of start() and
 * stop() is posted to the socket's executor.
 */
#include "lanesim/control_socket.h"

#include <unistd.h>

#include <asio/post.hpp>

namespace lanesim {

ControlSocket::ControlSocket(asio::io_context& io, Handler handler)
    : socket_(io), handler_(std::move(handler)) {}

bool ControlSocket::open(const std::string& path, std::string& error) {
    ::unlink(path.c_str());
    asio::error_code ec;
    socket_.open(asio::local::datagram_protocol(), ec);
    if (!ec) socket_.bind(asio::local::datagram_protocol::endpoint(path), ec);
    if (ec) {
        error = "cannot bind the control socket " + path + ": " + ec.message();
        // close() overwrites ec, so the message has to be built first.
        socket_.close(ec);
        return false;
    }
    path_ = path;
    return true;
}

void ControlSocket::start() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->receive(); });
}

void ControlSocket::stop() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        asio::error_code ec;
        self->socket_.close(ec);
        if (!self->path_.empty()) ::unlink(self->path_.c_str());
        // An emptied path keeps a second stop() from deleting a file another socket has since
        // bound there.
        self->path_.clear();
    });
}

void ControlSocket::receive() {
    if (!socket_.is_open()) return;
    socket_.async_receive_from(
        asio::buffer(buffer_), sender_,
        [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
            if (ec == asio::error::operation_aborted || !self->socket_.is_open()) return;
            if (!ec) {
                const std::string answer = self->handler_(std::string(self->buffer_.data(), n));
                if (!answer.empty() && !self->sender_.path().empty()) {
                    asio::error_code ignored;  // a sender that left gets nothing
                    self->socket_.send_to(asio::buffer(answer), self->sender_, 0, ignored);
                }
            }
            // Waiting again only after the reply keeps buffer_ and sender_ tied to one datagram.
            self->receive();
        });
}

}  // namespace lanesim
