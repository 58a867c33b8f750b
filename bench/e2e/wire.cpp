/*
 * Gives each simulated device a loopback address of its own and a blocking link that exchanges
 * frames over TCP. Connecting binds the socket to that address, registering sends a request and
 * reads until the reply with the same session number arrives, and later traffic uses the same send
 * and read paths. Received bytes wait in one buffer between two positions, while the decoder holds
 * the state of a partly read frame. Closing clears both, so a link can be connected again.
 */
#include "wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lanesim/protocol.h"

namespace e2ebench {

std::string deviceAddress(std::size_t index) {
    const std::size_t n = index;
    char text[32];
    std::snprintf(text, sizeof text, "127.%zu.%zu.%zu", 100 + n / 62500, (n / 250) % 250,
                  n % 250 + 2);
    return text;
}

bool sendFrame(int fd, const ZIRU_HEAD_Para& head, const std::string& body) {
    std::vector<uint8_t> bytes = ziru::frame::encodeFrame(head, body);
    return sendAll(fd, bytes.data(), bytes.size());
}

bool DeviceLink::connect(const std::string& ip, uint16_t port) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The bind has to come before the connect, because it fixes the source address the peer sees.
    // The local port was left at zero, so the system picks one.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close();
        return false;
    }
    return true;
}

bool DeviceLink::registerAs(std::size_t index) {
    id_ = deviceId(index);
    const std::string ip = deviceAddress(index);
    char mac[32];
    // The low four bytes of the index fill the last four groups, so index 258 ends in 00:00:01:02.
    std::snprintf(mac, sizeof mac, "02:5A:%02zX:%02zX:%02zX:%02zX", (index >> 24) & 255,
                  (index >> 16) & 255, (index >> 8) & 255, index & 255);
    const std::string body = "{\"cpuId\":\"BENCH" + std::to_string(id_) +
                             "\",\"deviceId\":" + std::to_string(id_) + ",\"deviceIp\":\"" + ip +
                             "\",\"gatewayIp\":\"127.0.0.1\",\"machineInfo\":{\"mac\":\"" + mac +
                             "\",\"model\":\"LC-3000\",\"type\":5},\"masterIp\":\"127.0.0.1\","
                             "\"netMask\":\"255.0.0.0\",\"parentId\":0}";
    const uint32_t session = request(lanesim::req::kRegister, body);
    if (session == 0) return false;
    ZIRU_HEAD_Para head{};
    std::string answer;
    // Frames that arrive before the matching answer are read and dropped. There is no time limit
    // here: the wait ends with the answer or when next() fails.
    while (next(head, answer)) {
        if (head.cmd == lanesim::req::kRegister && head.session_id == session) {
            return head.status == lanesim::kStatusOk;
        }
    }
    return false;
}

uint32_t DeviceLink::request(uint16_t code, const std::string& body) {
    // Incremented before use, so the first session is 1 and 0 is free to mean failure. close()
    // leaves the counter alone, so numbering continues after a reconnect.
    const uint32_t session = ++session_;
    return sendFrame(fd_, lanesim::requestHeader(code, 5, id_, session), body) ? session : 0;
}

bool DeviceLink::next(ZIRU_HEAD_Para& head, std::string& body) {
    if (buffer_.empty()) buffer_.resize(16 * 1024);
    for (;;) {
        // One read can bring several frames, so bytes left from the last call are decoded before
        // the socket is touched.
        if (pos_ < len_) {
            std::size_t used = 0;
            const auto result = decoder_.feed(buffer_.data() + pos_, len_ - pos_, used);
            pos_ += used;
            if (result == ziru::frame::Decoder::Result::kFrame) {
                head = decoder_.head();
                body.assign(reinterpret_cast<const char*>(decoder_.body()), decoder_.bodyLength());
                return true;
            }
            if (result == ziru::frame::Decoder::Result::kBad) return false;
        }
        // Reached when the decoder needs more input. The read overwrites the buffer from its
        // start, which relies on feed() having consumed everything it was given.
        const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
    }
}

bool DeviceLink::answer(const ZIRU_HEAD_Para& command) {
    return sendFrame(fd_, lanesim::answerHeader(command, lanesim::kStatusOk),
                     "{\"status\":0,\"message\":\"OK\"}");
}

void DeviceLink::shutdown() {
    // The descriptor stays open, so its number cannot be reused while another thread is still
    // blocked on it; close() releases it later.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void DeviceLink::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pos_ = len_ = 0;
    // Drops a half-read frame, which would otherwise be joined to the first bytes of the next
    // connection.
    decoder_.reset();
}

void DeviceLink::releaseBuffer() {
    // Swapping with an empty vector gives up the capacity, which clear() would keep. Unread bytes
    // block the release, and next() allocates the buffer again when needed.
    if (pos_ >= len_) std::vector<uint8_t>().swap(buffer_);
}

// Counts the commas at depth 1 and adds one if the array holds anything. For [1,[2,3],"a,b"] two
// commas count, the nested one and the quoted one do not, and the result is 3. An array that is
// never closed gives 0, and text after the closing bracket is not looked at.
int countArrayElements(const char* text, std::size_t len) {
    std::size_t i = 0;
    while (i < len && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    if (i == len || text[i] != '[') return 0;
    int depth = 0;
    int count = 0;
    bool in_string = false;
    bool any = false;
    for (; i < len; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so an escaped quote does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                any = any || depth == 1;
                break;
            case '[':
            case '{':
                ++depth;
                // A nested container is itself an element, even when empty: [[]] counts as 1.
                if (depth == 2) any = true;
                break;
            case ']':
            case '}':
                if (--depth == 0) return any ? count + 1 : 0;
                break;
            case ',':
                if (depth == 1) ++count;
                break;
            case ' ':
            case '\t':
            case '\r':
            case '\n':
                break;
            default:
                any = any || depth == 1;
        }
    }
    return 0;
}

}  // namespace e2ebench
