#include "lanesim/carrier_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <asio/post.hpp>

#include <cerrno>

namespace lanesim {

namespace {

// Often enough that every lane of a site sees a switch come back within the
// same fraction of a second.
constexpr std::chrono::milliseconds kPollPeriod{100};

}  // namespace

CarrierWatch::CarrierWatch(asio::io_context& io, std::string interface, Handler handler)
    : timer_(io), interface_(std::move(interface)), handler_(std::move(handler)) {}

std::optional<bool> CarrierWatch::read(const std::string& interface) {
    const std::string path = "/sys/class/net/" + interface + "/carrier";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    const int err = errno;
    ::close(fd);
    if (n == 1) return c == '1';
    // The kernel refuses to read the carrier of an interface that is down.
    if (n < 0 && err == EINVAL) return false;
    return std::nullopt;
}

void CarrierWatch::start() {
    asio::post(timer_.get_executor(), [self = shared_from_this()] {
        self->last_ = read(self->interface_);
        self->poll();
    });
}

void CarrierWatch::stop() {
    asio::post(timer_.get_executor(), [self = shared_from_this()] {
        self->stopped_ = true;
        self->timer_.cancel();
    });
}

void CarrierWatch::poll() {
    if (stopped_) return;
    timer_.expires_after(kPollPeriod);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (ec || self->stopped_) return;
        const std::optional<bool> now = read(self->interface_);
        if (now && now != self->last_) {
            self->last_ = now;
            self->handler_(*now);
        }
        self->poll();
    });
}

}  // namespace lanesim
