// One accepted TCP link.
#include "net/tcp_link.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/diagnostics.h"
#include "net/tcp_server.h"

namespace ziru::link {

namespace {

// Every link of an I/O thread reads into that thread's buffer; a link keeps
// only what it cannot deliver yet. One spare byte past the end takes the
// terminator of a body that ends with the read.
constexpr std::size_t kReadSize = 64 * 1024;
constexpr int kMaxReads = 16;  // then other links get their turn

// Frames up to this size are copied into shared chunks of the queue, so a
// burst of small frames goes out in a few large writes.
constexpr std::size_t kCoalescedFrame = 4096;
constexpr std::size_t kChunkSize = 64 * 1024;
// First size of a chunk of small frames; it grows as frames are added.
constexpr std::size_t kFirstChunk = 64;
// Parts of a batch written at once from the I/O thread; more are left to async_write.
constexpr std::size_t kDirectBatchParts = 64;

uint8_t* readBuffer() {
    thread_local const std::unique_ptr<uint8_t[]> buf(new uint8_t[kReadSize + 1]);
    return buf.get();
}

// The link whose frames this thread is delivering, if any.
thread_local TcpLink* t_receiving = nullptr;

class ReceivingScope {
  public:
    explicit ReceivingScope(TcpLink* link) : outer_(t_receiving) { t_receiving = link; }
    ~ReceivingScope() { t_receiving = outer_; }
    ReceivingScope(const ReceivingScope&) = delete;
    ReceivingScope& operator=(const ReceivingScope&) = delete;

  private:
    TcpLink* const outer_;
};

}  // namespace

TcpLink::TcpLink(Runtime& runtime, std::shared_ptr<TcpServer> server, LinkSocket socket,
                 const asio::ip::address& peer, const Settings& settings)
    : Endpoint(true),
      runtime_(runtime),
      server_(std::move(server)),
      socket_(std::move(socket)),
      fd_(socket_.native_handle()),
      peer_(peer),
      listen_port_(server_->port()),
      ip_text_{},
      port_text_{},
      settings_(server_->settings()),
      decoder_(settings.max_body) {
    char text[kIpTextSize];
    formatAddress(peer_, text);
    const std::size_t length = std::strlen(text);
    if (length < sizeof ip_text_) {
        std::memcpy(ip_text_, text, length + 1);
    } else {
        long_ip_text_.reset(new char[length + 1]);
        std::memcpy(long_ip_text_.get(), text, length + 1);
    }
    std::snprintf(port_text_, sizeof port_text_, "%u", static_cast<unsigned>(listen_port_));
}

void TcpLink::start() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->closed_) return;
        countAcceptedLink();
        self->runtime_.notify(ZIRU_CONN_OPENED, self->id(), self->ipText(), self->listen_port_);
        self->armRead();
    });
}

void TcpLink::close() {
    postClose();
}

void TcpLink::postClose() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->closeNow(); });
}

// ---- reading ---------------------------------------------------------------

void TcpLink::armRead() {
    if (closing_ || paused_ || waiting_) return;
    waiting_ = true;
    socket_.async_wait(asio::socket_base::wait_read,
                       [self = shared_from_this()](const asio::error_code& ec) {
                           self->waiting_ = false;
                           if (self->closing_) return;
                           if (ec) {
                               self->closeNow();
                               return;
                           }
                           self->readAvailable();
                       });
}

void TcpLink::readAvailable() {
    uint8_t* const buf = readBuffer();
    for (int i = 0; i < kMaxReads; ++i) {
        // What the read may leave unfinished: the rest of the own share, then
        // what the shared budget gives.
        const std::size_t unfinished = decoder_.unfinishedBytes();
        const std::size_t own_share = settings_.link_unfinished;
        // One read fills at most the read buffer, however large the share.
        const std::size_t own =
            std::min(kReadSize, unfinished < own_share ? own_share - unfinished : 0);
        const std::size_t shared = own < kReadSize ? runtime_.budget().reserve(kReadSize - own) : 0;
        const std::size_t room = own + shared;
        if (room == 0) {
            awaitBudget();
            return;
        }
        ssize_t n;
        do {
            n = ::recv(fd_, buf, room, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            settleBudget(shared);
            break;
        }
        if (n <= 0) {  // the peer closed, or the link broke
            settleBudget(shared);
            closeNow();
            return;
        }
        const std::size_t got = static_cast<std::size_t>(n);
        const std::size_t used = deliver(buf, got);
        if (paused_ && !closing_ && used < got) hold(buf + used, got - used);
        settleBudget(shared);
        if (closing_ || paused_) return;
        // A short read emptied the socket: one more read would mostly find
        // nothing. The wait that follows looks at the socket again, so what
        // came meanwhile is read at once all the same.
        if (got < room) break;
    }
    armRead();
}

void TcpLink::awaitBudget() {
    waiting_ = true;
    // Room may have come back meanwhile: then go on at once (posted, not nested).
    if (!runtime_.budget().waitForRoom(weak_from_this())) budgetFreed();
}

void TcpLink::budgetFreed() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        self->waiting_ = false;
        if (!self->closing_ && !self->paused_) self->readAvailable();
    });
}

void TcpLink::settleBudget(std::size_t reserved) {
    const std::size_t unfinished = decoder_.unfinishedBytes();
    const std::size_t own_share = settings_.link_unfinished;
    const std::size_t now = unfinished > own_share ? unfinished - own_share : 0;
    runtime_.budget().settle(reserved, charge_, now);
    charge_ = now;
}

std::size_t TcpLink::deliver(uint8_t* data, std::size_t n) {
    // Set once per batch of frames: thread-local access costs a call in a
    // shared library.
    const ReceivingScope receiving(this);
    const bool had_unfinished = decoder_.unfinishedBytes() != 0;
    bool completed = false;
    std::size_t off = 0;
    while (off < n) {
        std::size_t used = 0;
        const frame::Decoder::Result r = decoder_.feedInPlace(data + off, n - off, used);
        off += used;
        if (r == frame::Decoder::Result::kFrame) {
            completed = true;
            callReceive();
            if (closing_) return off;
            if (paused_) {
                decoder_.releaseMemory();  // a paused link keeps no delivered body
                return off;
            }
        } else if (r == frame::Decoder::Result::kBad) {
            reportProtocolViolation(ipText(), listen_port_, "wrong magic or body over the limit");
            closeNow();
            return off;
        }
    }
    if (decoder_.unfinishedBytes() == 0) {
        decoder_.releaseMemory();
    } else if (completed || !had_unfinished) {
        rare().frame_started = std::chrono::steady_clock::now();  // a new frame began
        watchDeadline();
    }
    return off;
}

void TcpLink::callReceive() {
    const ZIRU_RecvFunc fn = server_->receiveFunction();
    if (fn == nullptr) return;
    // The receive function gets writable texts; hand it copies so that the
    // link's own stay intact whatever it does with them.
    char ip[kIpTextSize];
    char port[kPortTextSize];
    if (long_ip_text_) {
        std::memcpy(ip, long_ip_text_.get(), std::strlen(long_ip_text_.get()) + 1);
    } else {
        std::memcpy(ip, ip_text_, sizeof ip_text_);
    }
    std::memcpy(port, port_text_, sizeof port);
    // A body handed out in place is terminated over the next byte for the
    // call, which is put back afterwards.
    uint8_t* const body = decoder_.body();
    uint8_t* const end = body + decoder_.bodyLength();
    const uint8_t saved = *end;
    *end = 0;
    try {
        fn(id(), 0, decoder_.head(), decoder_.bodyLength(), body, ip, port);
    } catch (...) {
        ZIRU_REPORT_ERROR("the receive function threw; ignored");
    }
    *end = saved;
}

bool TcpLink::pauseReceiving(uint16_t id) {
    TcpLink* const link = t_receiving;
    if (link == nullptr || link->id() != id) return false;
    link->paused_ = true;
    return true;
}

void TcpLink::resume() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->closing_ || !self->paused_) return;
        self->paused_ = false;
        self->deliverHeld();
        self->armRead();
    });
}

TcpLink::Rare& TcpLink::rare() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
}

void TcpLink::hold(const uint8_t* data, std::size_t n) {
    Rare& r = rare();
    r.held.assign(data, data + n);
    r.held.push_back(0);  // the spare byte
    r.held_pos = 0;
}

void TcpLink::deliverHeld() {
    if (!rare_ || rare_->held.empty()) return;
    Rare& r = *rare_;
    const std::size_t len = r.held.size() - 1;
    const std::size_t used = deliver(r.held.data() + r.held_pos, len - r.held_pos);
    // Delivering may have closed the link, which lets the held bytes go.
    if (!r.held.empty()) {
        r.held_pos += used;
        if (r.held_pos == len || closing_) {
            Buffer().swap(r.held);
            r.held_pos = 0;
        }
    }
    // Held bytes were read without a reservation; what they leave unfinished
    // is charged now (a later read waits if that passes the budget).
    settleBudget(0);
}

void TcpLink::watchDeadline() {
    Rare& r = rare();
    if (r.deadline_armed || closing_) return;
    if (!r.deadline) r.deadline = std::make_unique<Timer>(socket_.get_executor());
    r.deadline_armed = true;
    r.deadline->expires_at(r.frame_started + settings_.frame_timeout);
    r.deadline->async_wait(
        [self = shared_from_this()](const asio::error_code& ec) { self->onDeadline(ec); });
}

void TcpLink::onDeadline(const asio::error_code& ec) {
    Rare& r = rare();
    r.deadline_armed = false;
    if (closing_ || ec || decoder_.unfinishedBytes() == 0) return;
    if (std::chrono::steady_clock::now() < r.frame_started + settings_.frame_timeout) {
        watchDeadline();  // the frame it was set for is done; a later one is not
        return;
    }
    reportFrameTimeout(ipText(), listen_port_,
                       static_cast<unsigned>(settings_.frame_timeout.count()));
    closeNow();
}

// ---- writing ---------------------------------------------------------------

bool TcpLink::overLimitLocked(std::size_t frame_size) const {
    // One frame is always taken onto an empty queue, however large.
    return pending_bytes_ != 0 && pending_bytes_ + frame_size > settings_.max_pending;
}

bool TcpLink::sendFrame(const ZIRU_HEAD_Para& head, const uint8_t* body, std::size_t len) {
    if (len > settings_.max_body || (len != 0 && body == nullptr)) return false;
    uint8_t preamble[frame::kPreambleSize];
    frame::encodePreamble(head, static_cast<uint32_t>(len), preamble);
    const std::size_t frame_size = frame::kPreambleSize + len;
    bool direct = false;
    bool queued = false;
    bool start_writer = false;
    {
        std::lock_guard<std::mutex> lock(out_mutex_);
        if (close_requested_ || overLimitLocked(frame_size)) return false;
        if (writing_ && frame_size <= kCoalescedFrame) {
            queued = queueLocked(preamble, body, len);
            // Behind a gathered output: the writer starts now, not at the flush.
            start_writer = undeferLocked();
        } else if (!writing_) {
            writing_ = true;
            direct_ = true;
            direct = true;
        }
    }
    if (queued) {
        if (start_writer) postWriter();
        return true;
    }
    // Both paths work outside the lock: a direct write, or copying a large
    // frame behind the write in progress.
    return direct ? sendDirect(preamble, body, len) : queueLarge(preamble, body, len);
}

bool TcpLink::queueFrame(const ZIRU_HEAD_Para& head, const uint8_t* body, std::size_t len) {
    if (len > settings_.max_body || (len != 0 && body == nullptr)) return false;
    uint8_t preamble[frame::kPreambleSize];
    frame::encodePreamble(head, static_cast<uint32_t>(len), preamble);
    const std::size_t frame_size = frame::kPreambleSize + len;
    if (frame_size > kCoalescedFrame) return queueLarge(preamble, body, len);
    bool start_writer = false;
    {
        std::lock_guard<std::mutex> lock(out_mutex_);
        if (close_requested_ || overLimitLocked(frame_size)) return false;
        queueLocked(preamble, body, len);
        start_writer = takeOutputLocked() || undeferLocked();
    }
    // Frames queued before the writer runs go out in the same write.
    if (start_writer) postWriter();
    return true;
}

bool TcpLink::gatherFrame(const ZIRU_HEAD_Para& head, const uint8_t* body, std::size_t len,
                          bool& gather) {
    gather = false;
    if (len > settings_.max_body || (len != 0 && body == nullptr)) return false;
    uint8_t preamble[frame::kPreambleSize];
    frame::encodePreamble(head, static_cast<uint32_t>(len), preamble);
    const std::size_t frame_size = frame::kPreambleSize + len;
    if (frame_size > kCoalescedFrame) return queueLarge(preamble, body, len);
    std::lock_guard<std::mutex> lock(out_mutex_);
    if (close_requested_ || overLimitLocked(frame_size)) return false;
    queueLocked(preamble, body, len);
    // The output is taken for the gathering thread, which hands the link to
    // its I/O thread when it flushes.
    if (takeOutputLocked()) {
        deferred_ = true;
        gather = true;
    }
    return true;
}

bool TcpLink::mayHold(std::size_t len, std::size_t held) const {
    const std::size_t frame_size = frame::kPreambleSize + len;
    return len <= settings_.max_body && frame_size <= kCoalescedFrame &&
           !close_requested_.load(std::memory_order_relaxed) &&
           pending_bytes_.load(std::memory_order_relaxed) + held + frame_size <=
               settings_.max_pending / 2;
}

bool TcpLink::handOverHeld(std::vector<uint8_t>&& held) {
    if (held.empty()) return false;
    std::vector<uint8_t> dropped;  // freed after the lock
    {
        std::lock_guard<std::mutex> lock(out_mutex_);
        if (close_requested_) {
            dropped.swap(held);
            return false;
        }
        pending_bytes_ += held.size();
        queue_.push_back(std::move(held));
        if (takeOutputLocked()) {
            deferred_ = true;
            return true;
        }
    }
    return false;
}

void TcpLink::writeDeferred() {
    {
        std::lock_guard<std::mutex> lock(out_mutex_);
        if (!deferred_) return;  // another send has started the writer already
        deferred_ = false;
    }
    writeQueued();
}

bool TcpLink::undeferLocked() {
    if (!deferred_) return false;
    deferred_ = false;  // the gathering thread's flush finds nothing left to do
    return true;
}

bool TcpLink::queueLarge(const uint8_t* preamble, const uint8_t* body, std::size_t len) {
    const std::size_t frame_size = frame::kPreambleSize + len;
    Buffer frame(frame_size);
    std::memcpy(frame.data(), preamble, frame::kPreambleSize);
    std::memcpy(frame.data() + frame::kPreambleSize, body, len);
    bool start_writer = false;
    {
        std::lock_guard<std::mutex> lock(out_mutex_);
        if (close_requested_ || overLimitLocked(frame_size)) return false;
        pending_bytes_ += frame_size;
        queue_.push_back(std::move(frame));
        start_writer = takeOutputLocked() || undeferLocked();
    }
    if (start_writer) postWriter();
    return true;
}

bool TcpLink::queueLocked(const uint8_t* preamble, const uint8_t* body, std::size_t len) {
    const std::size_t frame_size = frame::kPreambleSize + len;
    if (queue_.empty() || queue_.back().size() + frame_size > kChunkSize) {
        queue_.emplace_back();
        queue_.back().reserve(std::max(kFirstChunk, frame_size));
    }
    Buffer& chunk = queue_.back();
    const std::size_t at = chunk.size();
    chunk.resize(at + frame_size);
    std::memcpy(chunk.data() + at, preamble, frame::kPreambleSize);
    if (len != 0) std::memcpy(chunk.data() + at + frame::kPreambleSize, body, len);
    pending_bytes_ += frame_size;
    return true;
}

bool TcpLink::sendDirect(const uint8_t* preamble, const uint8_t* body, std::size_t len) {
    // This thread owns the output: one non-blocking write, never a signal.
    iovec iov[2] = {{const_cast<uint8_t*>(preamble), frame::kPreambleSize},
                    {const_cast<uint8_t*>(body), len}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = len != 0 ? 2 : 1;
    ssize_t n;
    do {
        n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        // The peer is gone; the frame goes down with the link.
        {
            std::lock_guard<std::mutex> lock(out_mutex_);
            direct_ = false;
            close_requested_ = true;
        }
        postClose();
        return false;
    }
    const std::size_t sent = n < 0 ? 0 : static_cast<std::size_t>(n);
    Buffer rest;
    if (sent < frame::kPreambleSize + len) {
        rest.reserve(frame::kPreambleSize + len - sent);
        if (sent < frame::kPreambleSize) {
            rest.insert(rest.end(), preamble + sent, preamble + frame::kPreambleSize);
            if (len != 0) rest.insert(rest.end(), body, body + len);
        } else {
            rest.insert(rest.end(), body + (sent - frame::kPreambleSize), body + len);
        }
    }
    bool start_writer = false;
    bool close_waits = false;
    {
        std::lock_guard<std::mutex> lock(out_mutex_);
        direct_ = false;
        if (close_requested_) {
            close_waits = true;  // a close waited for this write to end
        } else {
            if (!rest.empty()) {
                pending_bytes_ += rest.size();
                queue_.insert(queue_.begin(), std::move(rest));
            }
            if (queue_.empty()) {
                writing_ = false;
            } else {
                start_writer = true;  // the I/O threads take the output over
            }
        }
    }
    if (close_waits) {
        postClose();
    } else if (start_writer) {
        postWriter();
    }
    return true;
}

bool TcpLink::takeOutputLocked() {
    if (writing_) return false;
    writing_ = true;
    return true;
}

void TcpLink::postWriter() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->writeQueued(); });
}

void TcpLink::writeQueued() {
    if (closed_) return;
    {
        std::lock_guard<std::mutex> lock(out_mutex_);
        if (close_requested_) return;
        batch_.swap(queue_);
        if (batch_.empty()) {
            writing_ = false;
            return;
        }
    }
    startBatch();
}

std::size_t TcpLink::writeBatchNow(bool& failed) {
    // Most batches fit in the socket's buffer: one gathered write from this
    // thread, with no asynchronous operation to allocate and complete.
    failed = false;
    if (batch_.size() > kDirectBatchParts) return 0;
    iovec iov[kDirectBatchParts];
    std::size_t parts = 0;
    for (Buffer& b : batch_) iov[parts++] = {b.data(), b.size()};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = parts;
    ssize_t n;
    do {
        n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<std::size_t>(n);
    failed = errno != EAGAIN && errno != EWOULDBLOCK;
    return 0;
}

void TcpLink::startBatch() {
    for (;;) {
        std::size_t total = 0;
        for (const Buffer& b : batch_) total += b.size();
        bool failed = false;
        const std::size_t written = writeBatchNow(failed);
        if (failed) {
            batch_.clear();
            closeNow();
            return;
        }
        if (written < total) {
            // The rest waits until the socket takes it (the operation keeps a
            // copy of the buffers, which point into batch_).
            std::vector<asio::const_buffer> rest;
            std::size_t skip = written;
            for (const Buffer& b : batch_) {
                if (skip >= b.size()) {
                    skip -= b.size();
                    continue;
                }
                rest.emplace_back(b.data() + skip, b.size() - skip);
                skip = 0;
            }
            {
                std::lock_guard<std::mutex> lock(out_mutex_);
                pending_bytes_ -= written;
            }
            asio::async_write(
                socket_, rest,
                [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                    self->onWritten(ec, n);
                });
            return;
        }
        batch_.clear();
        if (!takeNextBatch(written)) return;
    }
}

bool TcpLink::takeNextBatch(std::size_t written) {
    std::lock_guard<std::mutex> lock(out_mutex_);
    pending_bytes_ -= written;
    if (close_requested_) return false;
    if (queue_.empty()) {
        writing_ = false;  // the output is free again
        return false;
    }
    batch_.swap(queue_);
    return true;
}

void TcpLink::onWritten(const asio::error_code& ec, std::size_t n) {
    batch_.clear();
    if (closed_) return;
    if (ec) {
        closeNow();
        return;
    }
    if (takeNextBatch(n)) startBatch();
}

// ---- closing ---------------------------------------------------------------

void TcpLink::closeNow() {
    if (closed_) return;
    closing_ = true;              // nothing more is read or delivered
    std::vector<Buffer> dropped;  // freed after the lock
    {
        std::lock_guard<std::mutex> lock(out_mutex_);
        close_requested_ = true;
        if (direct_) {
            // A sender is writing on the descriptor: it posts the close again
            // when done. Until then the I/O threads must not run out of work.
            if (!rare().close_guard) {
                rare().close_guard = std::make_unique<WorkGuard>(socket_.get_executor());
            }
            return;
        }
        dropped.swap(queue_);
        pending_bytes_ = 0;
    }
    closed_ = true;
    asio::error_code ignored;
    socket_.close(ignored);
    if (rare_ && rare_->deadline) rare_->deadline->cancel();
    decoder_.reset();
    if (rare_) Buffer().swap(rare_->held);
    settleBudget(0);
    runtime_.registry().unindexLink(*this);
    runtime_.notify(ZIRU_CONN_CLOSED, id(), ipText(), listen_port_);
    runtime_.registry().release(id(), this);
    if (rare_) rare_->close_guard.reset();
}

}  // namespace ziru::link
