/*
 * Plays a group of LAN devices over loopback UDP: one socket takes search requests, and each
 * simulated device has a socket of its own to reply from. open() must succeed before start(),
 * because the worker thread reads the sockets and the prepared reply bodies without a lock and
 * relies on them no longer changing. The thread turns each search into one reply per device, and
 * the destructor joins it before closing the sockets it uses.
 */
#include "lan_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frame/frame_codec.h"
#include "lanesim/protocol.h"
#include "scenarios.h"
#include "wire.h"

namespace e2ebench {
namespace {

// The port stays 0, so the kernel picks a free one. On failure this returns -1 and leaves no
// descriptor open.
int boundUdp(const std::string& ip) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string replyBody(std::size_t index) {
    const uint32_t id = deviceId(index);
    char mac[32];
    // The low four bytes of the index become the last four of the MAC: index 258 gives
    // 02:5B:00:00:01:02.
    std::snprintf(mac, sizeof mac, "02:5B:%02zX:%02zX:%02zX:%02zX", (index >> 24) & 255,
                  (index >> 16) & 255, (index >> 8) & 255, index & 255);
    return "{\"code\":0,\"message\":\"OK\",\"data\":{\"deviceId\":" + std::to_string(id) +
           ",\"deviceIp\":\"" + deviceAddress(index) +
           "\",\"gatewayIp\":\"127.0.0.1\",\"machineInfo\":{\"mac\":\"" + mac +
           "\",\"model\":\"LC-3000\",\"type\":5},\"masterIp\":\"127.0.0.1\",\"netMask\":"
           "\"255.0.0.0\",\"registerId\":" +
           std::to_string(id) + "}}";
}

}  // namespace

bool LanResponder::open(std::size_t devices, std::string& error) {
    request_fd_ = boundUdp("127.0.0.1");
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // The kernel chose the port, so it has to be read back before requestPort() can report it.
    if (request_fd_ < 0 ||
        ::getsockname(request_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = std::string("LAN responder: ") + std::strerror(errno);
        return false;
    }
    request_port_ = ntohs(addr.sin_port);
    first_ = freshDevices(devices);
    for (std::size_t i = 0; i < devices; ++i) {
        const int fd = boundUdp(deviceAddress(first_ + i));
        if (fd < 0) {
            error = std::string("LAN device socket: ") + std::strerror(errno);
            return false;
        }
        // bodies_[i] belongs to device_fds_[i]; run() pairs the two by index.
        device_fds_.push_back(fd);
        bodies_.push_back(replyBody(first_ + i));
    }
    return true;
}

void LanResponder::start(uint16_t reply_port) {
    reply_port_ = reply_port;
    thread_ = std::thread([this] { run(); });
}

LanResponder::~LanResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : device_fds_) ::close(fd);
    if (request_fd_ >= 0) ::close(request_fd_);
}

void LanResponder::run() {
    std::vector<std::vector<uint8_t>> replies;
    std::vector<uint8_t> buffer(65536);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(reply_port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (!stop_) {
        pollfd p{request_fd_, POLLIN, 0};
        // The 50 ms timeout bounds how long an idle loop takes to notice stop_, and so how long
        // the destructor waits.
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(request_fd_, buffer.data(), buffer.size(), 0);
        // This also drops a failed recv, whose -1 is below the preamble size.
        if (n < static_cast<ssize_t>(ziru::frame::kPreambleSize)) continue;
        const ZIRU_HEAD_Para head = ziru::frame::decodeHeader(buffer.data() + 8);
        if (head.cmd != lanesim::cmd::kSearch) continue;
        // Every device answers the same request; the burst is what a site's
        // devices send when they all hear the broadcast at once.
        const ZIRU_HEAD_Para answer = lanesim::answerHeader(head, lanesim::kStatusOk);
        // Encoding all replies before the first send keeps encoding time from spreading the
        // datagrams apart.
        replies.clear();
        for (std::size_t i = 0; i < device_fds_.size(); ++i) {
            replies.push_back(ziru::frame::encodeFrame(answer, bodies_[i]));
        }
        for (std::size_t i = 0; i < device_fds_.size(); ++i) {
            ::sendto(device_fds_[i], replies[i].data(), replies[i].size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        ++searches_;
    }
}

}  // namespace e2ebench
