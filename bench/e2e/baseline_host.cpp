/*
 * Serves device links over plain loopback sockets, with epoll threads for reading and one worker
 * for answering. A request travels from readFrom() through onFrame() into queue_, and workerLoop()
 * takes it from there and answers it with send(), or with gather() and handOver(), after which
 * writeGathered() does the writing. An answer to a command skips the queue: onFrame() matches it
 * to the Waiter that openGate() left in pending_ and wakes that caller. Whatever is written to a
 * link goes out under its send_mutex, so frames from different threads never mix. start() has to
 * succeed before devices can connect.
 */
#include "baseline_host.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "frame/frame_codec.h"
#include "lanesim/protocol.h"
#include "wire.h"

namespace e2ebench {
namespace {

namespace frame = ziru::frame;
constexpr std::size_t kReadBuffer = 64 * 1024;
constexpr auto kCommandTimeout = std::chrono::seconds(5);

// Puts the number together byte by byte, so neither alignment nor the host's byte order matters:
// 2C 01 00 00 gives 300.
uint32_t readLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The command sits above the 32 session bits, so command 2 with session 7 gives 0x200000007. The
// cast comes before the shift because shifting a promoted 16-bit value by 32 would be undefined.
uint64_t key(uint16_t cmd, uint32_t session) {
    return static_cast<uint64_t>(cmd) << 32 | session;
}

bool isRecord(uint16_t cmd) {
    return cmd == lanesim::req::kInRecord || cmd == lanesim::req::kOutRecord;
}

}  // namespace

// Null while nobody listens; the worker loads it anew for each request, so it can be set or
// cleared between two requests.
std::atomic<InboundProbe*> g_probe{nullptr};

// The order matters: the I/O threads go first because they feed the queue and use the links, then
// the worker, which may still be sending. Once both are joined, nothing else touches conns_ or the
// descriptors.
BaselineHost::~BaselineHost() {
    if (!io_threads_.empty()) {
        const uint64_t one = 1;  // stays readable: every thread sees it
        if (::write(wake_fd_, &one, sizeof one) < 0) std::perror("eventfd");
        for (std::thread& t : io_threads_) t.join();
    }
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            // Set under the mutex, so the worker cannot check the flag, miss the change and then
            // sleep through the notification.
            worker_stop_ = true;
        }
        queue_cv_.notify_one();
        worker_.join();
    }
    for (auto& conn : conns_) closeConn(conn.get());
    for (auto& io : io_) {
        ::close(io->epoll_fd);
        ::close(io->ready_fd);
    }
    for (int fd : {listen_fd_, wake_fd_}) {
        if (fd >= 0) ::close(fd);
    }
}

// Returns false with the reason in error if the listener cannot be set up; the destructor still
// closes the socket in that case.
bool BaselineHost::start(std::string& error) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the kernel picks a free one and getsockname() reads it back for
    // devicePort().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, SOMAXCONN) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = std::string("baseline listener: ") + std::strerror(errno);
        return false;
    }
    port_ = ntohs(addr.sin_port);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
    // The link library's count of I/O threads, for the same hardware.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < threads; ++i) {
        auto io = std::make_unique<IoThread>();
        io->index = i;
        io->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
        io->ready_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        // Only the first thread watches the listener, which is why accept() may use conns_ and
        // next_epoll_ without a lock.
        if (i == 0) {
            ev.data.ptr = nullptr;
            ::epoll_ctl(io->epoll_fd, EPOLL_CTL_ADD, listen_fd_, &ev);
        }
        // The pointer tells ioLoop() what an event is about: null is the listener, the address of
        // wake_fd_ means stop, the thread's own IoThread means gathered answers, and anything else
        // is a Conn.
        ev.data.ptr = &wake_fd_;
        ::epoll_ctl(io->epoll_fd, EPOLL_CTL_ADD, wake_fd_, &ev);
        ev.data.ptr = io.get();
        ::epoll_ctl(io->epoll_fd, EPOLL_CTL_ADD, io->ready_fd, &ev);
        io_.push_back(std::move(io));
    }
    // Threads start only once io_ is complete, since accept() picks from it and the worker sizes
    // its lists by it.
    for (auto& io : io_) {
        IoThread* thread = io.get();
        io_threads_.emplace_back([this, thread] { ioLoop(*thread); });
    }
    worker_ = std::thread([this] { workerLoop(); });
    return true;
}

void BaselineHost::ioLoop(IoThread& io) {
    ::pthread_setname_np(::pthread_self(), "base-io");
    std::vector<uint8_t> buffer(kReadBuffer);
    epoll_event events[256];
    bool stopping = false;
    while (!stopping) {
        // If the wait is interrupted, n is -1, the loop below runs zero times and the thread waits
        // again.
        const int n = ::epoll_wait(io.epoll_fd, events, 256, -1);
        for (int i = 0; i < n; ++i) {
            void* const what = events[i].data.ptr;
            if (what == nullptr) {
                accept();
            } else if (what == &wake_fd_) {
                stopping = true;
            } else if (what == &io) {
                writeGathered(io);
            } else {
                readFrom(static_cast<Conn*>(what), buffer.data(), buffer.size());
            }
        }
    }
}

// Takes connections until accept4() fails, which on this non-blocking listener is also how an
// empty backlog shows.
void BaselineHost::accept() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // Blocking sends; reads only when epoll says there is something.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_unique<Conn>();
        conn->fd = fd;
        // Round robin: with three threads, links 0, 1, 2 and 3 go to threads 0, 1, 2 and 0.
        conn->io = io_[next_epoll_++ % io_.size()].get();
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = conn.get();
        ::epoll_ctl(conn->io->epoll_fd, EPOLL_CTL_ADD, fd, &ev);
        // Growing the vector moves only the unique_ptr, so the raw Conn pointers held by epoll,
        // the queue and the registry stay valid.
        conns_.push_back(std::move(conn));
    }
}

// Does one recv() per event. Epoll is level-triggered here, so bytes that did not fit in the
// buffer raise another event.
void BaselineHost::readFrom(Conn* conn, uint8_t* buffer, std::size_t size) {
    const ssize_t got = ::recv(conn->fd, buffer, size, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // Zero means the peer has closed. Only the descriptor goes; the Conn stays, because the worker
    // or the registry may still point to it.
    if (got <= 0) {
        ::epoll_ctl(conn->io->epoll_fd, EPOLL_CTL_DEL, conn->fd, nullptr);
        closeConn(conn);
        return;
    }
    const uint8_t* data = buffer;
    std::size_t len = static_cast<std::size_t>(got);
    // Without leftover bytes the frames are parsed straight from the thread's buffer; otherwise
    // the new bytes join the old ones and parsing runs over both.
    if (!conn->partial.empty()) {
        conn->partial.append(reinterpret_cast<const char*>(buffer), len);
        data = reinterpret_cast<const uint8_t*>(conn->partial.data());
        len = conn->partial.size();
    }
    std::size_t at = 0;
    while (len - at >= frame::kPreambleSize) {
        if (std::memcmp(data + at, frame::kMagic, 4) != 0) {
            ::epoll_ctl(conn->io->epoll_fd, EPOLL_CTL_DEL, conn->fd, nullptr);
            closeConn(conn);
            return;
        }
        const uint32_t body_len = readLe32(data + at + 4);
        // If the frame announces 100 body bytes and only 60 are here, it stays whole in partial
        // until the rest arrives.
        if (len - at < frame::kPreambleSize + body_len) break;
        onFrame(conn, data + at, body_len);
        at += frame::kPreambleSize + body_len;
    }
    // Copied before the swap because data may point into partial itself. The swap also leaves the
    // old storage to rest, which frees it on return.
    std::string rest(reinterpret_cast<const char*>(data + at), len - at);
    conn->partial.swap(rest);
    if (conn->partial.empty()) std::string().swap(conn->partial);
}

// The header follows four magic and four length bytes. A status other than 0 marks an answer;
// status 0 marks a request for the worker.
void BaselineHost::onFrame(Conn* conn, const uint8_t* bytes, std::size_t body_len) {
    const ZIRU_HEAD_Para head = frame::decodeHeader(bytes + 8);
    const char* body = reinterpret_cast<const char*>(bytes + frame::kPreambleSize);
    if (head.status != 0) {  // an answer to a command
        std::shared_ptr<Waiter> waiter;
        {
            std::lock_guard<std::mutex> lock(pending_mutex_);
            // Taking the entry out means a repeated answer, or one that comes after openGate()
            // gave up, finds nothing and is dropped.
            const auto it = pending_.find(key(head.cmd, head.session_id));
            if (it == pending_.end()) return;
            waiter = std::move(it->second);
            pending_.erase(it);
        }
        {
            std::lock_guard<std::mutex> lock(waiter->mutex);
            waiter->done = true;
            waiter->status = head.status;
        }
        waiter->cv.notify_one();
        return;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // The body is copied because bytes points into a buffer that is reused after this call.
        queue_.push_back({conn, head, std::string(body, body_len)});
        queued_.store(true, std::memory_order_relaxed);
        // Taking the flag limits a burst to one notification: of three requests that reach a
        // sleeping worker, the first wakes it and the other two find the flag cleared.
        wake = worker_waiting_;
        worker_waiting_ = false;
    }
    if (wake) queue_cv_.notify_one();
}

void BaselineHost::workerLoop() {
    ::pthread_setname_np(::pthread_self(), "base-worker");
    std::deque<Inbound> batch;
    std::vector<std::vector<Conn*>> touched(io_.size());  // per epoll thread, this batch
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(queue_mutex_);
            // The flag is set again on each pass, so a spurious wake-up does not leave the worker
            // asleep with nobody due to notify it.
            while (queue_.empty() && !worker_stop_) {
                worker_waiting_ = true;
                queue_cv_.wait(lock);
            }
            // Stopping wins over waiting requests: those still in queue_ get no answer.
            if (worker_stop_) return;
            // batch is empty here, so the swap empties queue_ and keeps the I/O threads locked out
            // only briefly.
            batch.swap(queue_);
            queued_.store(false, std::memory_order_relaxed);
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            Inbound& in = batch[i];
            if (in.head.cmd == lanesim::req::kRegister || in.head.cmd == lanesim::req::kLogin) {
                std::lock_guard<std::mutex> lock(registry_mutex_);
                // A device that registers again on another link replaces the old entry, so later
                // commands use the newer link.
                registry_[in.head.device_id] = in.conn;
            }
            int count = 0;
            if (isRecord(in.head.cmd)) count = countArrayElements(in.body.data(), in.body.size());
            if (InboundProbe* probe = g_probe.load(std::memory_order_acquire)) {
                probe->heard(in.head.device_id);
            }
            const ZIRU_HEAD_Para head = lanesim::answerHeader(in.head, lanesim::kStatusOk);
            // In a batch of three, the first two answers see a backlog; the third does so only if
            // new requests have been queued meanwhile. The flag is a hint, so relaxed order is
            // enough.
            const bool backlog = i + 1 < batch.size() || queued_.load(std::memory_order_relaxed);
            if (answers_ == Answers::kGathered && backlog) {
                gather(in.conn, head, lanesim::ackBody(count), touched);
            } else {
                send(in.conn, head, lanesim::ackBody(count));
            }
        }
        // Needed after each batch: until then only touched knows which links have gathered answers
        // to write.
        handOver(touched);
        batch.clear();
    }
}

void BaselineHost::gather(Conn* conn, const ZIRU_HEAD_Para& head, const std::string& body,
                          std::vector<std::vector<Conn*>>& touched) {
    uint8_t preamble[frame::kPreambleSize];
    frame::encodePreamble(head, static_cast<uint32_t>(body.size()), preamble);
    std::lock_guard<std::mutex> lock(conn->send_mutex);
    if (conn->closed) return;
    // The first answer of a link since its thread last wrote lists the link.
    if (conn->gathered.empty()) touched[conn->io->index].push_back(conn);
    conn->gathered.append(reinterpret_cast<const char*>(preamble), sizeof preamble);
    conn->gathered.append(body);
}

void BaselineHost::handOver(std::vector<std::vector<Conn*>>& touched) {
    for (std::size_t t = 0; t < touched.size(); ++t) {
        if (touched[t].empty()) continue;
        IoThread& io = *io_[t];
        {
            std::lock_guard<std::mutex> lock(io.mutex);
            io.ready.insert(io.ready.end(), touched[t].begin(), touched[t].end());
        }
        touched[t].clear();
        const uint64_t one = 1;
        if (::write(io.ready_fd, &one, sizeof one) < 0) std::perror("eventfd");
    }
}

void BaselineHost::writeGathered(IoThread& io) {
    uint64_t count = 0;
    // The counter is reset before the list is taken. A hand-over after this read signals again;
    // with the order reversed, its signal could be consumed while its links stayed in the list.
    if (::read(io.ready_fd, &count, sizeof count) < 0 && errno != EAGAIN) std::perror("eventfd");
    std::vector<Conn*> ready;
    {
        std::lock_guard<std::mutex> lock(io.mutex);
        ready.swap(io.ready);
    }
    for (Conn* conn : ready) {
        // Held for the whole write, so send() cannot put a frame into the middle of this output.
        std::lock_guard<std::mutex> lock(conn->send_mutex);
        const std::string& out = conn->gathered;
        std::size_t at = 0;
        while (!conn->closed && at < out.size()) {
            const ssize_t m = ::send(conn->fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
            if (m > 0) {
                at += static_cast<std::size_t>(m);
            } else if (m < 0 && errno != EAGAIN && errno != EINTR) {
                break;
            }
        }
        // An empty string also means the link is not listed, so the next gather() lists it again.
        // After a failed write the remainder is dropped here.
        conn->gathered.clear();
    }
}

// True means the frame was written or was queued behind gathered answers; it does not prove that
// the peer received it.
bool BaselineHost::send(Conn* conn, const ZIRU_HEAD_Para& head, const std::string& body) {
    uint8_t preamble[frame::kPreambleSize];
    frame::encodePreamble(head, static_cast<uint32_t>(body.size()), preamble);
    std::lock_guard<std::mutex> lock(conn->send_mutex);
    if (conn->closed) return false;
    if (!conn->gathered.empty()) {
        // Behind answers its epoll thread has yet to write: they go first.
        conn->gathered.append(reinterpret_cast<const char*>(preamble), sizeof preamble);
        conn->gathered.append(body);
        return true;
    }
    iovec parts[2] = {{preamble, sizeof preamble}, {const_cast<char*>(body.data()), body.size()}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = 2;
    std::size_t left = sizeof preamble + body.size();
    // Loopback frames this small go out whole; a short write falls back to a loop.
    const ssize_t n = ::sendmsg(conn->fd, &msg, MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(left)) return true;
    if (n < 0 && errno != EAGAIN) return false;
    std::vector<uint8_t> rest(preamble, preamble + sizeof preamble);
    rest.insert(rest.end(), body.begin(), body.end());
    // After a short write of 10 bytes the loop resumes at byte 10; after EAGAIN nothing was taken
    // and it starts at 0.
    std::size_t at = n > 0 ? static_cast<std::size_t>(n) : 0;
    while (at < rest.size()) {
        const ssize_t m = ::send(conn->fd, rest.data() + at, rest.size() - at, MSG_NOSIGNAL);
        if (m > 0) {
            at += static_cast<std::size_t>(m);
        } else if (m < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// The flag changes under send_mutex, so no sender can use the descriptor number after the kernel
// has given it to another socket. A second call does nothing.
void BaselineHost::closeConn(Conn* conn) {
    std::lock_guard<std::mutex> lock(conn->send_mutex);
    if (conn->closed) return;
    conn->closed = true;
    ::close(conn->fd);
}

// Returns 0 when the device confirms, 18 if it has no registered link, 11 if sending failed, 12 if
// no answer came in time, and 14 for an answer with another status.
int BaselineHost::openGate(uint32_t device_id) {
    Conn* conn = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry_mutex_);
        const auto it = registry_.find(device_id);
        if (it == registry_.end()) return 18;
        conn = it->second;
    }
    const auto shared = std::make_shared<Waiter>();
    Waiter& waiter = *shared;
    uint32_t session = 0;
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        session = ++next_session_;
        // Entered before sending, because the answer may arrive before send() returns.
        pending_[key(lanesim::cmd::kGate, session)] = shared;
    }
    char body[128];
    std::snprintf(body, sizeof body, "{\"deviceId\":%d,\"from\":1,\"operateMode\":1,\"command\":1}",
                  static_cast<int>(device_id));
    ZIRU_HEAD_Para head = lanesim::requestHeader(lanesim::cmd::kGate, 5, device_id, session);
    const bool sent = send(conn, head, body);
    bool answered = false;
    uint16_t status = 0;
    if (sent) {
        std::unique_lock<std::mutex> lock(waiter.mutex);
        // The predicate is checked first, so an answer that came before this wait is not missed.
        answered = waiter.cv.wait_for(lock, kCommandTimeout, [&] { return waiter.done; });
        status = waiter.status;
    }
    // An answered command was already removed by onFrame(); here the entry of a failed or
    // timed-out one goes, so the table does not grow.
    if (!answered) {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        pending_.erase(key(lanesim::cmd::kGate, session));
    }
    if (!sent) return 11;
    if (!answered) return 12;
    return status == lanesim::kStatusOk ? 0 : 14;
}

}  // namespace e2ebench
