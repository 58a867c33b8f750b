// Test harness for the link library over real loopback sockets.
#include "link_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace linktest {

namespace {

// Runs the library against real loopback sockets and turns its callbacks into data a test can wait
// for. Library callbacks copy their arguments into the single Recorder, which wakes the waiting
// test thread; Peer and UdpPeer play the far end of the connection. A test goes through SetUp, its
// own environment settings, startLibrary and connectDevice, and TearDown shuts the library down
// again. The Recorder's mutex guards the frames, the notices and the hook, and a frame becomes
// visible only after its hook has finished.
sockaddr_in loopback(uint16_t port, const char* ip = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Binds a socket of this type to 127.0.0.1:port; the bound port or 0.
uint16_t tryBind(int type, uint16_t port, int& fd) {
    // The descriptor is handed out even when the bind fails, so the caller has to close it in both
    // cases.
    fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return 0;
    const int one = 1;
    // For TCP this allows a port whose old connections are still in TIME_WAIT. It is left off for
    // UDP, where on Linux it lets two sockets that both set it share a port, which would hide a
    // busy one.
    if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // Asks the kernel for the port, which matters when 0 was passed and the kernel chose one.
    return ntohs(a.sin_port);
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped at zero because a negative timeout makes poll wait forever.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

// ---- Recorder ----------------------------------------------------------------

Recorder& Recorder::get() {
    static Recorder* const r = new Recorder();  // outlives the library's threads
    return *r;
}

void Recorder::reset() {
    // Called before taking the mutex, which setOnFrame locks itself. It returns after running
    // hooks have ended and their frames are stored, so the clear below removes those frames too.
    setOnFrame(nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    notices_.clear();
}

// Swaps the hook and returns once no hook call is running, so a test may then destroy what the old
// hook captured. It must not be called from inside a hook: that call's own count would never reach
// zero.
void Recorder::setOnFrame(std::function<void(const Received&)> fn) {
    std::function<void(const Received&)> old;  // released after the lock
    std::unique_lock<std::mutex> lock(mutex_);
    old = std::move(on_frame_);
    on_frame_ = std::move(fn);
    cv_.wait(lock, [this] { return hooks_running_ == 0; });
}

// Runs the hook before storing the frame and without holding the mutex, so a hook may call the
// library or the Recorder's query methods without deadlock.
void Recorder::addFrame(Received r) {
    std::function<void(const Received&)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = on_frame_;
        // Counted under the same lock that copies the hook, so setOnFrame cannot slip in between
        // and miss a call about to start.
        if (hook) ++hooks_running_;
    }
    // Remembered separately because `hook` is emptied before the count is lowered.
    const bool hooked = static_cast<bool>(hook);
    if (hooked) {
        hook(r);
        hook = nullptr;  // the test's captures go before the call counts as done
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Lowering the count and storing the frame share one lock, so whoever sees zero running
        // hooks also sees their frames.
        if (hooked) --hooks_running_;
        frames_.push_back(std::move(r));
    }
    // Waiters with different conditions share this variable: frame counts, notice counts and
    // setOnFrame. Waking just one could pick the wrong waiter.
    cv_.notify_all();
}

void Recorder::addNotice(Notice n) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back(std::move(n));
    }
    cv_.notify_all();
}

// Returns a copy of all frames so far. That may be fewer than `n` after a timeout, or more than
// `n`, so callers check the size.
std::vector<Received> Recorder::waitFrames(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
    return frames_;
}

std::vector<Notice> Recorder::waitNotices(int status, std::size_t n,
                                          std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Runs as the wait's predicate, with the mutex held, so it must not lock again.
    auto count = [&] {
        std::size_t c = 0;
        for (const auto& x : notices_) c += x.status == status ? 1 : 0;
        return c;
    };
    // With `n` equal to 0 the condition holds at once, which makes the call a plain snapshot of
    // the notices with this status.
    cv_.wait_for(lock, timeout, [&] { return count() >= n; });
    std::vector<Notice> out;
    for (const auto& x : notices_) {
        if (x.status == status) out.push_back(x);
    }
    return out;
}

std::vector<Received> Recorder::frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<Notice> Recorder::notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
}

void recordFrame(uint16_t socket_id, uint16_t second, ZIRU_HEAD_Para head, uint32_t len,
                 uint8_t* body, char* ip, char* port) {
    Received r;
    r.socket_id = socket_id;
    r.second = second;
    r.head = head;
    r.body.assign(reinterpret_cast<const char*>(body), len);
    // Reads one byte past the body, so `body` must be non-null and have a readable byte at `len`,
    // even when `len` is 0.
    r.nul_terminated = body[len] == 0;
    r.ip = ip ? ip : "";
    r.port = port ? port : "";
    r.thread = std::this_thread::get_id();
    Recorder::get().addFrame(std::move(r));
}

void recordNotice(int type, int status, uint16_t socket_id, const char* ip, int port) {
    Recorder::get().addNotice(
        Notice{type, status, socket_id, ip ? ip : "", port, std::this_thread::get_id()});
}

// ---- ports and limits --------------------------------------------------------

uint16_t freeOffset(std::initializer_list<uint16_t> tcp_ports,
                    std::initializer_list<uint16_t> udp_ports) {
    // Offsets keep every port below the ephemeral range (32768 and up), where
    // connecting sockets of any process could hold them. They are multiples
    // of 16, so that no port of one test is a different port of another
    // test running at the same time at another offset.
    constexpr unsigned kLowestSlot = 1024 / 16;
    // The top offset gives 19027 + 13712 = 32739.
    constexpr unsigned kHighestSlot = 13712 / 16;  // 19027 + offset stays below 32768
    // The process id is mixed in so that test processes started together draw different offsets.
    // Being static, the generator moves on between calls, and a retry gets a new draw.
    static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::string last_error;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const unsigned offset =
            16 * std::uniform_int_distribution<unsigned>(kLowestSlot, kHighestSlot)(pick);
        // The sockets stay open until every port has been tried, then all are closed so the
        // library can bind the ports itself.
        std::vector<int> held;
        bool ok = true;
        auto hold = [&](int type, uint16_t nominal) {
            // After the first failure the remaining ports are skipped, which keeps that port's
            // error as the one reported.
            if (!ok) return;
            int fd = -1;
            const uint16_t port = static_cast<uint16_t>(nominal + offset);
            ok = tryBind(type, port, fd) != 0;
            if (!ok) last_error = "port " + std::to_string(port) + ": " + std::strerror(errno);
            // Added even after a failed bind, since the socket may still be open; the loop below
            // skips only negative descriptors.
            held.push_back(fd);
        };
        for (uint16_t p : tcp_ports) hold(SOCK_STREAM, p);
        for (uint16_t p : udp_ports) hold(SOCK_DGRAM, p);
        for (int fd : held) {
            if (fd >= 0) ::close(fd);
        }
        if (ok) return static_cast<uint16_t>(offset);
    }
    ADD_FAILURE() << "no free port offset found; last: " << last_error;
    return 0;
}

void raiseDescriptorLimit() {
    rlimit lim{};
    // Lifts the soft limit to the hard one, which needs no privileges.
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// Only the command, session id and status vary; the other fields are fixed, and the braces zero
// the reserved bytes.
ZIRU_HEAD_Para makeHead(uint16_t cmd, uint32_t session_id, uint16_t status) {
    ZIRU_HEAD_Para h{};
    h.flag = 0x8000;
    h.msg_class = 0x80;
    h.msg_type = 0x43;
    h.cmd = cmd;
    h.status = status;
    h.dev_type = 16;
    h.device_id = 123456;
    h.session_id = session_id;
    return h;
}

// ---- Peer --------------------------------------------------------------------

Peer::Peer(uint16_t port, const char* local_ip) {
    // A constructor cannot return an error, so every failure leaves `fd_` at -1.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    if (local_ip != nullptr) {
        // Port 0 fixes only the source address and leaves the port to the kernel, so a test can
        // appear to come from another loopback address.
        sockaddr_in local = loopback(0, local_ip);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close();
            return;
        }
    }
    sockaddr_in a = loopback(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
}

Peer::~Peer() {
    close();
}

void Peer::close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the socket closed, so a later close or the destructor does not close a descriptor
    // number that may have been reused.
    fd_ = -1;
}

bool Peer::sendAll(const void* data, std::size_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        // May send only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
        // connection into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Decodes leftovers from the previous read before touching the socket. If one recv brings three
// frames, the first call returns one and the next two calls are served from `pending_`.
std::optional<std::pair<ZIRU_HEAD_Para, std::string>> Peer::readFrame(
    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (pending_pos_ < pending_.size()) {
            std::size_t used = 0;
            const auto r =
                decoder_.feed(pending_.data() + pending_pos_, pending_.size() - pending_pos_, used);
            pending_pos_ += used;
            if (r == frame::Decoder::Result::kBad) return std::nullopt;
            if (r == frame::Decoder::Result::kFrame) {
                return std::make_pair(decoder_.head(),
                                      std::string(reinterpret_cast<const char*>(decoder_.body()),
                                                  decoder_.bodyLength()));
            }
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) return std::nullopt;
        pending_.resize(256 * 1024);
        pending_pos_ = 0;
        const ssize_t n = ::recv(fd_, pending_.data(), pending_.size(), 0);
        if (n <= 0) {
            // The buffer was enlarged to full size before the read; without this, the next call
            // would decode those bytes as received data.
            pending_.clear();
            return std::nullopt;
        }
        pending_.resize(static_cast<std::size_t>(n));
    }
}

// Reads and discards whatever still arrives, because the end of the stream only shows after the
// data queued ahead of it.
bool Peer::waitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) return false;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // Zero is an orderly close, and an error such as a reset counts as closed too. Interrupted
        // or empty reads go round again.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
}

// ---- UdpPeer -----------------------------------------------------------------

UdpPeer::UdpPeer() {
    port_ = tryBind(SOCK_DGRAM, 0, fd_);
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) ::close(fd_);
}

bool UdpPeer::sendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in a = loopback(port);
    // A datagram goes out whole or not at all, so no loop is needed.
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a),
                    sizeof a) == static_cast<ssize_t>(bytes.size());
}

std::optional<std::pair<std::vector<uint8_t>, uint16_t>> UdpPeer::receive(
    std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    // Larger than any UDP payload over IPv4, so a datagram is never cut short.
    std::vector<uint8_t> buf(65536);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Zero is a valid result here: an empty datagram, not a close as with TCP.
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return std::make_pair(std::move(buf), ntohs(from.sin_port));
}

// ---- LinkTest ----------------------------------------------------------------

void LinkTest::SetUp() {
    Recorder::get().reset();
    setEnv("ZIRU_BIND_ADDRESS", "127.0.0.1");
    ::unsetenv("ZIRU_UDP_TARGET");
    ::unsetenv("ZIRU_MAX_BODY");
    ::unsetenv("ZIRU_MAX_PENDING");
    // Clears limits inherited from the shell or an earlier test. A test that wants its own value
    // sets it after SetUp and before startLibrary.
    for (const char* name :
         {"ZIRU_FRAME_TIMEOUT", "ZIRU_MAX_UNFINISHED", "ZIRU_LINK_UNFINISHED",
          "ZIRU_MAX_LINKS_PER_ADDRESS", "ZIRU_MAX_LINKS", "ZIRU_DEAD_LINK_SECONDS"}) {
        ::unsetenv(name);
    }
}

void LinkTest::TearDown() {
    // Also runs after tests that have already called ziRU_Exit, so a repeated exit has to succeed.
    EXPECT_EQ(ziRU_Exit(), ZIRU_TRUE);
    Recorder::get().setOnFrame(nullptr);
}

void LinkTest::setEnv(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

void LinkTest::startLibrary() {
    ASSERT_EQ(ziRU_RegisterConnectionNotify(recordNotice), ZIRU_TRUE);
    // Read before the loop, because the loop sets this variable itself and a second attempt would
    // mistake that value for the test's own.
    const bool own_udp_target = std::getenv("ZIRU_UDP_TARGET") != nullptr;
    // Another process may take a port between the check and the library's
    // bind: then the library starts again on another offset.
    for (int attempt = 0; attempt < 10; ++attempt) {
        offset_ = freeOffset({kDevicePort, kOtherPort, kToolPort}, {kUdpPort});
        setEnv("ZIRU_PORT_OFFSET", std::to_string(offset_));
        // Never the broadcast address: tests stay on loopback.
        if (!own_udp_target) {
            // Rebuilt on each attempt so the target follows the new offset.
            setEnv("ZIRU_UDP_TARGET", "127.0.0.1:" + std::to_string(realPort(kUdpPort)));
        }
        ASSERT_EQ(ziRU_Init(0, 16, 32, 0, nullptr, nullptr, nullptr, nullptr), ZIRU_TRUE);
        ::testing::internal::CaptureStderr();
        const ZIRU_BOOL listening = ziRU_StartTCPServer(&server_id_, recordFrame, 0, kDevicePort);
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (listening == ZIRU_TRUE) {
            ASSERT_NE(server_id_, 0);
            return;
        }
        // Each attempt initialises the library anew, so a failed one is shut down first.
        ASSERT_EQ(ziRU_Exit(), ZIRU_TRUE);
        std::fprintf(stderr, "retrying on another offset: %s", log.c_str());
    }
    FAIL() << "the library found no free port";
}

// Picks the last opened link in notice order, even if it has since closed, and 0 when none was
// opened.
uint16_t LinkTest::newestLinkId() {
    const auto opened = Recorder::get().waitNotices(ZIRU_CONN_OPENED, 0, 0ms);
    return opened.empty() ? 0 : opened.back().socket_id;
}

std::unique_ptr<Peer> LinkTest::connectDevice(const char* local_ip) {
    // Counted before connecting, so the wait below needs one new notice and cannot be satisfied by
    // an earlier link. Once it succeeds, newestLinkId refers to this peer. The exact count assumes
    // that no other peer connects at the same time.
    const std::size_t before = Recorder::get().waitNotices(ZIRU_CONN_OPENED, 0, 0ms).size();
    auto peer = std::make_unique<Peer>(realPort(kDevicePort), local_ip);
    EXPECT_TRUE(peer->connected());
    EXPECT_EQ(Recorder::get().waitNotices(ZIRU_CONN_OPENED, before + 1).size(), before + 1);
    return peer;
}

}  // namespace linktest
