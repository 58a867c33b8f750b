// Benchmark of the link library against plain-socket baselines measured in the
// same run. Each line prints the library's value, its baseline and the ratio:
//   (a) round trip of a frame with an 88-byte body (median), beside blocking
//       ping-pong and ping-pong with a mutex/condition-variable hand-off;
//   (b) frames per second received from one link, beside a raw frame splitter;
//   (c) frames per second sent by 16 threads on one link, beside one blocking
//       send per frame under a mutex;
//   (d) time to open 10,000 links and resident memory per idle link, beside a
//       bare Asio socket with a 4 KiB buffer (the library keeps no read buffer
//       per idle link).
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/process_memory.h"
#include "frame/frame_codec.h"
#include "raw_socket.h"
#include "results_file.h"
#include "zedurov/ziru_link.h"

namespace linkbench {
namespace {

namespace frame = ziru::frame;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBodySize = 88;
// The port number used in calls to the library. startLibrary moves the real listener to a free
// port, so peers connect to that one while the sends still name 8021.
constexpr uint16_t kNominalPort = 8021;
constexpr int kRoundTrips = 5000;
constexpr int kWarmup = 500;
constexpr uint64_t kReceiveFrames = 2000000;
constexpr int kSenderThreads = 16;
constexpr int kFramesPerSender = 20000;
constexpr uint32_t kLinks = 10000;
constexpr auto kPhaseLimit = std::chrono::seconds(60);

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "link_bench: %s\n", what);
    std::exit(1);
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}
double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Takes its own copy to sort and needs at least one sample. With an even count it returns the
// upper of the two middle values: for 5,000 samples that is index 2,500 after sorting.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using common::residentBytes;

void raiseDescriptorLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}

ZIRU_HEAD_Para headFor(uint32_t session) {
    ZIRU_HEAD_Para h{};
    h.flag = 0x8000;
    h.msg_class = 0x80;
    h.msg_type = 0x43;
    h.cmd = 1909;
    h.dev_type = 16;
    h.device_id = 1;
    h.session_id = session;
    return h;
}

const std::string& body88() {
    static const std::string b(kBodySize, 'b');
    return b;
}

void printRow(const char* what, double value, const char* unit, const char* base_name, double base,
              double ratio, const char* goal, bool met) {
    std::printf("%-44s %10.2f %-8s | %-22s %10.2f %-8s | ratio %6.2f | %s: %s\n", what, value, unit,
                base_name, base, unit, ratio, goal, met ? "met" : "NOT met");
    std::fflush(stdout);
}

// ---- what the library reports ------------------------------------------------

struct Reports {
    // Guards answered and answer_session, the pair that onFrame hands to a waiting round trip. The
    // counters below are atomics and need no lock; opened and closed only grow, so waiters compare
    // them with a value read earlier.
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;
    uint32_t answer_session = 0;
    std::atomic<bool> hand_off{false};  // round trips: hand each answer over
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> opened{0};
    std::atomic<uint64_t> closed{0};
};

Reports& reports() {
    // Allocated once and never freed, so library threads that still call back while the process
    // exits do not touch a destroyed mutex or condition variable.
    static Reports* const r = new Reports();
    return *r;
}

void onFrame(uint16_t, uint16_t, ZIRU_HEAD_Para head, uint32_t, uint8_t*, char*, char*) {
    Reports& r = reports();
    // One receive function serves two measurements. In a round trip the answer goes under the
    // mutex to the waiting thread; otherwise the frame is just counted, where relaxed order is
    // enough because the counter publishes no other data.
    if (r.hand_off.load(std::memory_order_relaxed)) {
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.answered = true;
            r.answer_session = head.session_id;
        }
        r.cv.notify_one();
    } else {
        r.frames.fetch_add(1, std::memory_order_relaxed);
    }
}

void onNotice(int, int status, uint16_t, const char*, int) {
    // Any status other than ZIRU_CONN_OPENED counts as a close.
    Reports& r = reports();
    (status == ZIRU_CONN_OPENED ? r.opened : r.closed).fetch_add(1);
}

// Waits, without holding a lock over anything but the check, until pred holds.
template <typename Pred>
void awaitCondition(Pred pred, const char* what) {
    // Polls every 200 microseconds, so a time taken after the wait can be late by roughly one
    // sleep. pred runs on the calling thread with no lock held, so it should read atomics only.
    const auto deadline = Clock::now() + kPhaseLimit;
    while (!pred()) {
        if (Clock::now() > deadline) fail(what);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// A link to the library's listener, reported as opened.
int connectToLibrary(uint16_t real_port) {
    // Read before connecting: the notice may arrive before connectLoopback returns, and a count
    // taken afterwards would already include it, leaving the wait to time out. It also means links
    // must be opened one at a time.
    const uint64_t before = reports().opened.load();
    const int fd = connectLoopback(real_port);
    if (fd < 0) fail("cannot connect to the library");
    awaitCondition([&] { return reports().opened.load() > before; }, "link not reported");
    return fd;
}

// Closes a link to the library and waits until the library reports it closed.
void closeLibraryLink(int fd, uint64_t closed_before) {
    closeFd(fd);
    awaitCondition([&] { return reports().closed.load() > closed_before; }, "close not reported");
}

// Echoes every frame on fd until the link ends.
void echoFrames(int fd) {
    std::vector<uint8_t> buf(frame::kPreambleSize + 65536);
    while (readExact(fd, buf.data(), frame::kPreambleSize)) {
        // The body length is little-endian from byte 4 of the preamble; an 88-byte body gives
        // bytes 88 and 0, hence 88. The whole frame is then sent back as it came, header included.
        const uint32_t len = static_cast<uint32_t>(buf[4]) | static_cast<uint32_t>(buf[5]) << 8;
        if (len > 65536 || !readExact(fd, buf.data() + frame::kPreambleSize, len)) break;
        if (!sendAll(fd, buf.data(), frame::kPreambleSize + len)) break;
    }
}

// ---- (a) round trips ------------------------------------------------------------

// Round trips through the library: a send on this thread, an echoing peer, and
// the answer handed over from the receive function.
class LibraryRoundTrip {
  public:
    explicit LibraryRoundTrip(uint16_t real_port)
        : fd_(connectToLibrary(real_port)), echo_(echoFrames, fd_) {
        // From here on onFrame wakes the waiting sender instead of counting. The destructor undoes
        // this, which the receive measurement needs, as it waits on the frame counter.
        reports().hand_off = true;
    }

    ~LibraryRoundTrip() {
        Reports& r = reports();
        r.hand_off = false;
        // Taken before the shutdown, because the library may see the link end and report it closed
        // while echo_ is still being joined. Read later, the count could already contain this
        // close.
        const uint64_t closed = r.closed.load();
        ::shutdown(fd_, SHUT_RDWR);
        // The shutdown makes the blocked read in echoFrames return, so the join ends. The
        // descriptor is closed only afterwards, so that its number cannot be reused while the echo
        // thread still reads from it.
        echo_.join();
        closeLibraryLink(fd_, closed);
    }

    void measure(int rounds, std::vector<double>* samples) {
        Reports& r = reports();
        for (int i = 0; i < rounds; ++i) {
            // Numbers run on across calls, so an answer from the warm-up cannot match a later
            // round.
            const uint32_t session = next_session_++;
            const ZIRU_HEAD_Para head = headFor(session);
            const auto t0 = Clock::now();
            if (ziRU_TcpSendBy_IPPORT("127.0.0.1", kNominalPort, &head, 0, kBodySize,
                                      reinterpret_cast<const uint8_t*>(body88().data()), 0) != 1) {
                fail("library refused a round-trip send");
            }
            std::unique_lock<std::mutex> lock(r.mutex);
            // The answer may come before this thread waits; the predicate then holds at once and
            // no wake-up is lost. Comparing the session ties the answer to this round's send.
            if (!r.cv.wait_for(lock, kPhaseLimit,
                               [&] { return r.answered && r.answer_session == session; })) {
                fail("no answer through the library");
            }
            r.answered = false;
            // The clock is read before push_back runs, so growing the vector is not part of the
            // sample. Warm-up rounds pass null and leave nothing behind.
            if (samples != nullptr) samples->push_back(micros(Clock::now() - t0));
        }
    }

  private:
    // Must be declared before echo_: members are initialised in declaration order, and the thread
    // is started with this descriptor.
    const int fd_;
    std::thread echo_;
    uint32_t next_session_ = 0;
};

// Round trips between two blocking sockets with TCP_NODELAY; with hand_off,
// a reader thread hands each answer to the sender through a mutex and a
// condition variable, as the library's receive function must.
class SocketRoundTrip {
  public:
    explicit SocketRoundTrip(bool hand_off)
        : hand_off_(hand_off), frame_(frame::encodeFrame(headFor(0), body88())) {
        uint16_t port = 0;
        listen_fd_ = listenLoopback(port);
        // The threads start in the constructor body, when every member exists, including the mutex
        // declared after them. The listener already queues connections, so it does not matter
        // whether the accept or the connect below comes first.
        echo_ = std::thread([this] {
            const int fd = acceptOne(listen_fd_);
            echoFrames(fd);
            closeFd(fd);
        });
        fd_ = connectLoopback(port);
        if (hand_off_) {
            reader_ = std::thread([this] {
                std::vector<uint8_t> in(frame_.size());
                while (readExact(fd_, in.data(), in.size())) {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        ++answered_;
                    }
                    cv_.notify_one();
                }
            });
        }
    }

    ~SocketRoundTrip() {
        ::shutdown(fd_, SHUT_RDWR);
        // Both threads end on the shutdown: the reader's read fails, and the echo sees the end of
        // the stream and closes its own side. Joining first keeps fd_ open for as long as the
        // reader uses it.
        if (reader_.joinable()) reader_.join();
        echo_.join();
        closeFd(fd_);
        closeFd(listen_fd_);
    }

    void measure(int rounds, std::vector<double>* samples) {
        std::vector<uint8_t> in(frame_.size());
        for (int i = 0; i < rounds; ++i) {
            const auto t0 = Clock::now();
            if (!sendAll(fd_, frame_.data(), frame_.size())) fail("ping-pong send");
            ++sent_;
            if (hand_off_) {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [&] { return answered_ == sent_; });
            } else if (!readExact(fd_, in.data(), in.size())) {
                fail("ping-pong read");
            }
            if (samples != nullptr) samples->push_back(micros(Clock::now() - t0));
        }
    }

  private:
    const bool hand_off_;
    const std::vector<uint8_t> frame_;
    int listen_fd_ = -1;
    int fd_ = -1;
    std::thread echo_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t answered_ = 0;
    uint64_t sent_ = 0;
};

struct RoundTrips {
    double library;
    double ping_pong;
    double hand_off;
};

// The three kinds take turns in short rounds, so that a change in the load
// of the machine touches them alike.
RoundTrips measureRoundTrips(uint16_t real_port) {
    LibraryRoundTrip lib(real_port);
    SocketRoundTrip ping_pong(false);
    SocketRoundTrip hand_off(true);
    lib.measure(kWarmup, nullptr);
    ping_pong.measure(kWarmup, nullptr);
    hand_off.measure(kWarmup, nullptr);
    std::vector<double> a, b, c;
    constexpr int kTurns = 10;
    for (int turn = 0; turn < kTurns; ++turn) {
        // Ten turns of 500 rounds give each kind its 5,000 samples. kTurns should divide
        // kRoundTrips, or the integer division drops the remainder.
        lib.measure(kRoundTrips / kTurns, &a);
        ping_pong.measure(kRoundTrips / kTurns, &b);
        hand_off.measure(kRoundTrips / kTurns, &c);
    }
    return {median(a), median(b), median(c)};
}

// ---- (b) receiving from one link ------------------------------------------------

std::vector<uint8_t> frameChunk(std::size_t frames) {
    std::vector<uint8_t> chunk;
    for (std::size_t i = 0; i < frames; ++i) {
        frame::appendFrame(chunk, headFor(static_cast<uint32_t>(i)), body88().data(), kBodySize);
    }
    return chunk;
}

void sendFrames(int fd, uint64_t frames) {
    constexpr std::size_t kChunkFrames = 1000;
    static const std::vector<uint8_t> chunk = frameChunk(kChunkFrames);
    // Sends whole chunks, so frames should be a multiple of 1,000: 2,000,000 takes 2,000 passes,
    // while 1,500 would send 2,000 frames.
    for (uint64_t sent = 0; sent < frames; sent += kChunkFrames) {
        if (!sendAll(fd, chunk.data(), chunk.size())) fail("stream send");
    }
}

double libraryReceiveRate(uint16_t real_port) {
    const int fd = connectToLibrary(real_port);
    Reports& r = reports();
    r.frames = 0;
    const auto t0 = Clock::now();
    std::thread sender(sendFrames, fd, kReceiveFrames);
    awaitCondition([&] { return r.frames.load(std::memory_order_relaxed) >= kReceiveFrames; },
                   "library did not receive every frame");
    const auto t1 = Clock::now();
    sender.join();
    closeLibraryLink(fd, r.closed.load());
    return static_cast<double>(kReceiveFrames) / seconds(t1 - t0);
}

double rawReceiveRate() {
    uint16_t port = 0;
    const int lfd = listenLoopback(port);
    const int out = connectLoopback(port);
    const int in = acceptOne(lfd);
    const auto t0 = Clock::now();
    // Sending needs its own thread: far more data flows than the socket buffers hold, and one
    // thread doing both the blocking send and the recv would stall with the buffers full.
    std::thread sender(sendFrames, out, kReceiveFrames);
    FrameSplitter splitter;
    std::vector<uint8_t> buf(64 * 1024);
    uint64_t frames = 0;
    while (frames < kReceiveFrames) {
        const ssize_t n = ::recv(in, buf.data(), buf.size(), 0);
        if (n <= 0) fail("raw reader");
        // A recv can end anywhere in a frame; the splitter carries the rest over to the next call,
        // so only completed frames are added.
        frames += splitter.feed(buf.data(), static_cast<std::size_t>(n));
    }
    const auto t1 = Clock::now();
    sender.join();
    closeFd(out);
    closeFd(in);
    closeFd(lfd);
    return static_cast<double>(kReceiveFrames) / seconds(t1 - t0);
}

// ---- (c) sending from 16 threads on one link ----------------------------------

uint64_t countFrames(int fd, uint64_t frames) {
    FrameSplitter splitter;
    std::vector<uint8_t> buf(64 * 1024);
    uint64_t got = 0;
    while (got < frames) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        got += splitter.feed(buf.data(), static_cast<std::size_t>(n));
    }
    return got;
}

constexpr uint64_t kSentFrames = static_cast<uint64_t>(kSenderThreads) * kFramesPerSender;

double librarySendRate(uint16_t real_port) {
    const int fd = connectToLibrary(real_port);
    uint64_t got = 0;
    Clock::time_point t1;
    std::thread reader([&] {
        got = countFrames(fd, kSentFrames);
        // The clock stops when the last frame has reached the peer, not when the last send call
        // returns, since the library may still be writing then. got and t1 are plain variables:
        // they are read only after the join, which orders the accesses.
        t1 = Clock::now();
    });
    const auto t0 = Clock::now();
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenderThreads; ++t) {
        senders.emplace_back([t] {
            for (int i = 0; i < kFramesPerSender; ++i) {
                // Thread in the high half, index in the low 16 bits: thread 3, frame 5 gives
                // 196,613. No two frames share a session number as long as kFramesPerSender stays
                // at or below 65,536.
                const ZIRU_HEAD_Para head = headFor(static_cast<uint32_t>(t << 16 | i));
                // A refusal means the output limit was reached: wait for the writer.
                while (ziRU_TcpSendBy_IPPORT("127.0.0.1", kNominalPort, &head, 0, kBodySize,
                                             reinterpret_cast<const uint8_t*>(body88().data()),
                                             0) != 1) {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (auto& s : senders) s.join();
    reader.join();
    if (got != kSentFrames) fail("the peer did not get every frame");
    closeLibraryLink(fd, reports().closed.load());
    return static_cast<double>(kSentFrames) / seconds(t1 - t0);
}

double blockingSendRate() {
    uint16_t port = 0;
    const int lfd = listenLoopback(port);
    const int out = connectLoopback(port);
    const int in = acceptOne(lfd);
    uint64_t got = 0;
    Clock::time_point t1;
    std::thread reader([&] {
        got = countFrames(in, kSentFrames);
        t1 = Clock::now();
    });
    std::mutex send_mutex;
    const auto t0 = Clock::now();
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenderThreads; ++t) {
        senders.emplace_back([&, t] {
            uint8_t bytes[frame::kPreambleSize + kBodySize];
            for (int i = 0; i < kFramesPerSender; ++i) {
                frame::encodePreamble(headFor(static_cast<uint32_t>(t << 16 | i)), kBodySize,
                                      bytes);
                std::memcpy(bytes + frame::kPreambleSize, body88().data(), kBodySize);
                // Taken after the frame is built on the thread's own stack, so threads compete
                // only for the send. It must cover the whole sendAll, or a partial send could let
                // another thread's bytes into the middle of a frame.
                std::lock_guard<std::mutex> lock(send_mutex);
                if (!sendAll(out, bytes, sizeof bytes)) fail("blocking send");
            }
        });
    }
    for (auto& s : senders) s.join();
    reader.join();
    if (got != kSentFrames) fail("the blocking reader did not get every frame");
    closeFd(out);
    closeFd(in);
    closeFd(lfd);
    return static_cast<double>(kSentFrames) / seconds(t1 - t0);
}

// ---- (d) many links -------------------------------------------------------------

// A child process holds the connecting ends, so that this process counts
// only the accepting side (and stays within its descriptor limit).
struct Connector {
    pid_t pid = -1;
    int to_child = -1;
    int from_child = -1;

    struct Command {
        uint8_t op;  // 1 connect, 2 close all, 3 exit
        uint16_t port;
        uint32_t count;
    };

    // Must run while the process has a single thread: the child gets only the calling thread, and
    // a lock held by another one would stay locked in it.
    static Connector fork() {
        int down[2];
        int up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) fail("pipe");
        Connector c;
        c.pid = ::fork();
        if (c.pid < 0) fail("fork");
        if (c.pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            // The child has closed the parent's ends of both pipes. Had it kept the writing end of
            // down, its read would never see the end of the pipe if the parent exits early, and
            // the child would stay behind. _exit then skips exit handlers and buffers inherited
            // from the parent.
            serve(down[0], up[1]);
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        c.to_child = down[1];
        c.from_child = up[0];
        return c;
    }

    static void serve(int in, int out) {
        raiseDescriptorLimit();
        std::vector<int> fds;
        Command cmd{};
        while (::read(in, &cmd, sizeof cmd) == static_cast<ssize_t>(sizeof cmd)) {
            if (cmd.op == 1) {
                // A failed connect is stored as -1 and found by the count below, which answers
                // 'x'. connectLoopback returns once the kernel has finished the handshake, so the
                // accepting program may not have seen the link yet; the measurements wait for that
                // separately.
                for (uint32_t i = 0; i < cmd.count; ++i) fds.push_back(connectLoopback(cmd.port));
            } else if (cmd.op == 2) {
                // An abortive close leaves no TIME_WAIT holding ephemeral ports.
                const linger abort_close{1, 0};
                for (int fd : fds) {
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
                    closeFd(fd);
                }
                fds.clear();
            } else {
                return;
            }
            const char ok = std::count(fds.begin(), fds.end(), -1) == 0 ? 'k' : 'x';
            if (::write(out, &ok, 1) != 1) return;
        }
    }

    void run(uint8_t op, uint16_t port = 0, uint32_t count = 0) const {
        const Command cmd{op, port, count};
        // The struct crosses the pipe as raw bytes, which works because both ends run the same
        // program image. Each command but exit waits for a one-byte reply, so commands and answers
        // stay in step.
        if (::write(to_child, &cmd, sizeof cmd) != static_cast<ssize_t>(sizeof cmd)) fail("cmd");
        if (op == 3) return;
        char ok = 0;
        if (::read(from_child, &ok, 1) != 1 || ok != 'k') fail("the connector failed");
    }

    void finish() const {
        run(3);
        ::waitpid(pid, nullptr, 0);
    }
};

struct LinkCost {
    double open_seconds;
    double bytes_per_link;
};

LinkCost libraryLinks(const Connector& connector, uint16_t real_port) {
    Reports& r = reports();
    const uint64_t opened = r.opened.load();
    const uint64_t closed = r.closed.load();
    // The starting point includes the running library, so the difference is what the links add.
    // Memory is read again while all 10,000 are still open: growth of 15,000,000 bytes gives 1,500
    // per link.
    const long rss0 = residentBytes();
    const auto t0 = Clock::now();
    connector.run(1, real_port, kLinks);
    awaitCondition([&] { return r.opened.load() >= opened + kLinks; }, "links not reported");
    const auto t1 = Clock::now();
    const long rss1 = residentBytes();
    connector.run(2);
    awaitCondition([&] { return r.closed.load() >= closed + kLinks; }, "closes not reported");
    return {seconds(t1 - t0), static_cast<double>(rss1 - rss0) / kLinks};
}

// The baseline: one Asio socket and a 4 KiB read buffer per link.
LinkCost bareAsioLinks(const Connector& connector) {
    struct Conn {
        explicit Conn(asio::io_context& io) : socket(io) {}
        asio::ip::tcp::socket socket;
        std::array<uint8_t, 4096> buf;
    };
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const uint16_t port = acceptor.local_endpoint().port();
    std::atomic<uint32_t> accepted{0};
    std::function<void()> acceptNext = [&] {
        // No list of connections is kept. The handlers hold conn: first the accept, then the
        // pending read, which lives until the connector closes its end. When that read completes,
        // the last reference goes and the socket closes.
        auto conn = std::make_shared<Conn>(io);
        acceptor.async_accept(conn->socket, [&, conn](const asio::error_code& ec) {
            if (ec) return;
            conn->socket.async_read_some(asio::buffer(conn->buf),
                                         [conn](const asio::error_code&, std::size_t) {});
            ++accepted;
            acceptNext();
        });
    };
    // Queued before the runner starts, since io.run() returns at once when there is no work.
    acceptNext();
    std::thread runner([&] { io.run(); });
    const long rss0 = residentBytes();
    const auto t0 = Clock::now();
    connector.run(1, port, kLinks);
    awaitCondition([&] { return accepted.load() >= kLinks; }, "bare links not accepted");
    const auto t1 = Clock::now();
    const long rss1 = residentBytes();
    connector.run(2);
    // Posted because an acceptor may not be used from two threads at once. Closing it cancels the
    // waiting accept, whose handler returns without starting another; with the reads ended too,
    // io.run() has no work left and the join succeeds.
    asio::post(io, [&] { acceptor.close(); });
    runner.join();
    return {seconds(t1 - t0), static_cast<double>(rss1 - rss0) / kLinks};
}

// ---- the run --------------------------------------------------------------------

uint16_t startLibrary() {
    uint16_t probe_port = 0;
    const int probe = listenLoopback(probe_port);
    // The probe only finds a free port and must be closed before the library can bind it.
    closeFd(probe);
    // The library is given the distance from its nominal port: a probe port of 40000 gives 31979.
    // For a probe port below 8021 the cast wraps modulo 65,536.
    const uint16_t offset = static_cast<uint16_t>(probe_port - kNominalPort);
    ::setenv("ZIRU_BIND_ADDRESS", "127.0.0.1", 1);
    ::setenv("ZIRU_PORT_OFFSET", std::to_string(offset).c_str(), 1);
    // Every link of the benchmark comes from one address.
    ::setenv("ZIRU_MAX_LINKS_PER_ADDRESS", "65535", 1);
    ziRU_RegisterConnectionNotify(onNotice);
    uint16_t id = 0;
    if (ziRU_Init(0, 16, 32, 0, nullptr, nullptr, nullptr, nullptr) != 1 ||
        ziRU_StartTCPServer(&id, onFrame, 0, kNominalPort) != 1) {
        fail("cannot start the library");
    }
    return probe_port;
}

// Measures (d) for one kind in this process, which must have no thread yet,
// and prints "seconds bytes-per-link" for the parent.
int runLinks(bool library) {
    raiseDescriptorLimit();
    const Connector connector = Connector::fork();  // before any thread exists
    LinkCost cost{};
    if (library) {
        const uint16_t real_port = startLibrary();
        cost = libraryLinks(connector, real_port);
        ziRU_Exit();
    } else {
        cost = bareAsioLinks(connector);
    }
    connector.finish();
    // The parent scans exactly these two numbers from the start of the output, so nothing else may
    // be printed to stdout before them in this mode.
    std::printf("%.9f %.3f\n", cost.open_seconds, cost.bytes_per_link);
    return 0;
}

// Each kind of (d) runs in a fresh process of its own, so that neither finds
// a heap that the other has already grown.
LinkCost linksInFreshProcess(const char* self, bool library) {
    const std::string cmd = std::string("'") + self + "' --links " + (library ? "library" : "bare");
    FILE* child = ::popen(cmd.c_str(), "r");
    if (child == nullptr) fail("cannot start the links measurement");
    LinkCost cost{};
    const int fields = std::fscanf(child, "%lf %lf", &cost.open_seconds, &cost.bytes_per_link);
    if (::pclose(child) != 0 || fields != 2) fail("the links measurement failed");
    return cost;
}

// The figures that have a goal, for bench/results.json.
std::vector<benchresults::Figure> g_figures;
// goal bounds the ratio of value to baseline, and lower tells from which side. The round trip
// passes 1.25 with true, meaning at most 1.25; the receive rate passes 0.10 with false, meaning at
// least 0.10.
void record(const char* name, const char* unit, double value, double baseline, double goal,
            bool lower) {
    g_figures.push_back({std::string("link: ") + name, unit, value, baseline, goal, lower});
}

int run(const char* self) {
    raiseDescriptorLimit();
    const uint16_t real_port = startLibrary();

    const RoundTrips rtt = measureRoundTrips(real_port);
    printRow("(a) round trip, median", rtt.library, "us", "blocking ping-pong", rtt.ping_pong,
             rtt.library / rtt.ping_pong, "info", true);
    printRow("(a) round trip, median", rtt.library, "us", "ping-pong + hand-off", rtt.hand_off,
             rtt.library / rtt.hand_off, "goal ratio <= 1.25", rtt.library / rtt.hand_off <= 1.25);
    record("round trip beside ping-pong + hand-off, median", "us", rtt.library, rtt.hand_off, 1.25,
           true);

    const double lib_in = libraryReceiveRate(real_port);
    const double raw_in = rawReceiveRate();
    printRow("(b) frames/s received from one link", lib_in / 1e6, "M/s", "raw frame splitter",
             raw_in / 1e6, lib_in / raw_in, "goal ratio >= 0.10", lib_in / raw_in >= 0.1);
    record("frames received per second from one link", "1/s", lib_in, raw_in, 0.10, false);

    const double lib_out = librarySendRate(real_port);
    const double blocking_out = blockingSendRate();
    printRow("(c) frames/s sent by 16 threads, one link", lib_out / 1e6, "M/s",
             "send under a mutex", blocking_out / 1e6, lib_out / blocking_out, "goal ratio >= 5",
             lib_out / blocking_out >= 5);
    record("frames sent per second by 16 threads on one link", "1/s", lib_out, blocking_out, 5,
           false);
    ziRU_Exit();

    const LinkCost lib_links = linksInFreshProcess(self, true);
    const LinkCost bare = linksInFreshProcess(self, false);
    printRow("(d) time to open 10,000 links", lib_links.open_seconds * 1e3, "ms",
             "bare Asio sockets", bare.open_seconds * 1e3,
             lib_links.open_seconds / bare.open_seconds, "info", true);
    printRow("(d) resident memory per open link", lib_links.bytes_per_link / 1024, "KiB",
             "bare Asio + 4 KiB", bare.bytes_per_link / 1024,
             lib_links.bytes_per_link / bare.bytes_per_link, "goal < 2 KiB",
             lib_links.bytes_per_link < 2048);
    g_figures.push_back({"link: resident memory per open link", "B", lib_links.bytes_per_link,
                         std::nullopt, 2048, true});
    // The exit status tells only whether the figures were stored; a missed goal is printed but
    // does not change it.
    return benchresults::mergeFigures(g_figures) ? 0 : 1;
}

}  // namespace
}  // namespace linkbench

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--links") == 0) {
        return linkbench::runLinks(std::strcmp(argv[2], "library") == 0);
    }
    char self[4096];
    // readlink does not add a terminator, so one byte is kept back for it. The resolved path lets
    // the program start itself again whatever argv[0] holds.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    return linkbench::run(self);
}
