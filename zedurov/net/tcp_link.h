// One accepted TCP link: reads frames into the receive function and writes the
// frames that any thread sends, one write in flight with a queue behind it.
#ifndef ZEDUROV_NET_TCP_LINK_H
#define ZEDUROV_NET_TCP_LINK_H

#include <asio/ip/address.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "frame/frame_codec.h"
#include "net/endpoint.h"
#include "net/runtime.h"
#include "net/socket_types.h"
#include "net/unfinished_budget.h"

namespace ziru::link {

class TcpServer;

/// A link accepted by a TcpServer. Its handlers run on the one I/O thread of
/// its context, so the receive calls for one link never overlap and keep the
/// stream's order.
///
/// Reading: the link keeps no read buffer of its own. It waits until its
/// socket is readable, reads into a buffer of its I/O thread and keeps only
/// the bytes of a frame not yet complete (and, while paused, what was read
/// but not delivered). Each link may hold a small unfinished frame of its own
/// share; only what passes the share draws on the budget shared by all links,
/// so when the budget is used up, only links that hold a big unfinished frame
/// wait, and every other link keeps reading.
///
/// Sending: a sender that finds no write in progress writes straight from its
/// own thread without blocking; whatever that write leaves, and every frame
/// sent while a write is in progress, is queued and written by the I/O
/// threads in gathered writes.
class TcpLink final : public Endpoint,
                      public BudgetWaiter,
                      public std::enable_shared_from_this<TcpLink> {
  public:
    TcpLink(Runtime& runtime, std::shared_ptr<TcpServer> server, LinkSocket socket,
            const asio::ip::address& peer, const Settings& settings);

    const asio::ip::address& peer() const { return peer_; }
    const char* ipText() const { return long_ip_text_ ? long_ip_text_.get() : ip_text_; }
    /// The nominal listening port the link was accepted on.
    uint16_t listenPort() const { return listen_port_; }
    /// Position in the order of accepts, given by the registry.
    uint64_t acceptOrder() const { return accept_order_; }
    void setAcceptOrder(uint64_t order) { accept_order_ = order; }

    /// Reports the link as opened and starts reading (on the link's thread).
    void start();
    /// The executor of the link's I/O thread.
    Executor executor() { return socket_.get_executor(); }

    bool sendFrame(const ZIRU_HEAD_Para& head, const uint8_t* body, std::size_t len) override;
    /// Like sendFrame, but never writes on the calling thread: the frame joins
    /// the output queue and the link's I/O thread writes the queue in one
    /// gathered write. Order with every other send of the link is kept.
    bool queueFrame(const ZIRU_HEAD_Para& head, const uint8_t* body, std::size_t len);
    /// Like queueFrame, but the I/O thread is not asked to write yet: when
    /// `gather` comes back true, the caller has taken the link's output and
    /// hands the link to its I/O thread later, with writeDeferred. Any other
    /// send of the link meanwhile starts the writer itself.
    bool gatherFrame(const ZIRU_HEAD_Para& head, const uint8_t* body, std::size_t len,
                     bool& gather);
    /// On the link's I/O thread: writes what was gathered, unless another
    /// send has started the writer already.
    void writeDeferred();

    /// The frames a gathering thread keeps for the link in a buffer of its
    /// own until it hands them over, so that each frame costs no lock: whether
    /// one more frame with a body of `len` bytes may wait there beside `held`
    /// bytes. Only a small frame of an open link well inside its output limit
    /// does (read without the lock: the limit is held to half, the rest left
    /// for sends meanwhile).
    bool mayHold(std::size_t len, std::size_t held) const;
    /// Queues the held frames behind everything queued (a closing link drops
    /// them). True when the caller took the link's output and has its I/O
    /// thread write with writeDeferred, as after gatherFrame.
    bool handOverHeld(std::vector<uint8_t>&& held);
    void close() override;

    /// Pauses the link with this id when called from inside the receive call
    /// for one of its frames: no further frame is delivered and nothing more
    /// is read until resume. False when not inside such a call.
    static bool pauseReceiving(uint16_t id);
    /// Posts a resume to the link's thread: what is held is delivered first
    /// (and may pause it again), then reading goes on. No effect unless paused.
    void resume();

    void budgetFreed() override;

  private:
    using Buffer = std::vector<uint8_t>;

    // Reading, on the link's thread.
    void armRead();
    void readAvailable();
    void awaitBudget();
    std::size_t deliver(uint8_t* data, std::size_t n);
    void callReceive();
    void hold(const uint8_t* data, std::size_t n);
    void deliverHeld();
    void settleBudget(std::size_t reserved);
    void watchDeadline();
    void onDeadline(const asio::error_code& ec);

    // Writing.
    bool sendDirect(const uint8_t* preamble, const uint8_t* body, std::size_t len);
    bool queueLocked(const uint8_t* preamble, const uint8_t* body, std::size_t len);
    bool queueLarge(const uint8_t* preamble, const uint8_t* body, std::size_t len);
    bool overLimitLocked(std::size_t frame_size) const;
    // Under out_mutex_: the output passes to the I/O threads unless someone owns it.
    bool takeOutputLocked();
    // Under out_mutex_: a gathered output passes to the I/O threads now.
    bool undeferLocked();
    // Has the link's I/O thread write the queue.
    void postWriter();
    void writeQueued();
    void startBatch();
    std::size_t writeBatchNow(bool& failed);
    // Counts the bytes written and takes what was queued meanwhile as the next
    // batch; false (the output given up, or closing) when there is none.
    bool takeNextBatch(std::size_t written);
    void onWritten(const asio::error_code& ec, std::size_t n);

    // Closing, on the link's thread.
    void closeNow();
    void postClose();

    Runtime& runtime_;
    const std::shared_ptr<TcpServer> server_;
    LinkSocket socket_;
    const int fd_;
    const asio::ip::address peer_;
    const uint16_t listen_port_;
    uint64_t accept_order_ = 0;
    // The peer's address as text: an IPv4 one in place, a longer one apart.
    char ip_text_[16];
    std::unique_ptr<char[]> long_ip_text_;
    char port_text_[kPortTextSize];
    const Settings& settings_;  // the server's, which the link keeps

    // Read side, the link's thread only.
    frame::Decoder decoder_;
    bool closed_ = false;
    bool closing_ = false;  // set by the first close, which may wait for a direct send
    bool waiting_ = false;  // for the socket to be readable, or for budget
    bool paused_ = false;
    std::size_t charge_ = 0;  // unfinished bytes past the own share, charged to the budget
    // What most links never need, made with the first need and kept: the
    // bytes read but not delivered while paused (one spare byte at the end),
    // the deadline of an unfinished frame, the guard of a deferred close.
    struct Rare {
        Buffer held;
        std::size_t held_pos = 0;
        std::chrono::steady_clock::time_point frame_started{};
        std::unique_ptr<Timer> deadline;
        bool deadline_armed = false;
        std::unique_ptr<WorkGuard> close_guard;  // keeps the threads for a deferred close
    };
    Rare& rare();
    std::unique_ptr<Rare> rare_;

    // Write side. The token `writing_` says that one party (a direct sender or
    // the I/O threads) owns the socket's output; whoever clears it leaves the
    // queue empty.
    std::mutex out_mutex_;
    bool writing_ = false;
    bool direct_ = false;    // the owner is a sender writing on its own thread
    bool deferred_ = false;  // the owner is a gathering thread that has yet to flush
    // Both changed under out_mutex_ only, and read without it by mayHold.
    std::atomic<bool> close_requested_{false};
    std::atomic<std::size_t> pending_bytes_{0};  // queued and in flight, not yet written
    std::vector<Buffer> queue_;
    std::vector<Buffer> batch_;  // in flight; owned by the I/O side while writing_
};

}  // namespace ziru::link

#endif  // ZEDUROV_NET_TCP_LINK_H
