/*
 * Measures acknowledgement latency with closed-loop devices: an acknowledgement is what triggers a
 * device's next report, so a slow host also slows the load. connect() opens and registers the
 * links in parallel; measure() then deals them out to a few threads, each with its own epoll set
 * and sample vector. The threads share only a Window, which limits the throughput count to the
 * time when the whole fleet is under load. Links are borrowed by the driving threads, so they must
 * not be closed while measure() runs.
 */
#include "latency_fleet.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "frame/frame_codec.h"
#include "lanesim/protocol.h"

namespace e2ebench {
namespace {

namespace frame = ziru::frame;
using Clock = std::chrono::steady_clock;

// What the threads of one measurement share: the window in which every device
// is past its warm-up and none has finished, and the acknowledgements in it.
struct Window {
    explicit Window(std::size_t count) : devices(count) {}
    const std::size_t devices;
    std::atomic<std::size_t> warm{0};
    std::atomic<bool> open{false};
    std::atomic<bool> closed{false};
    std::atomic<long> acknowledged{0};
    std::mutex mutex;  // the two ends
    Clock::time_point start{};
    Clock::time_point end{};
    long at_start = 0;
    long at_end = 0;

    // The last device to warm up opens the window: with 3 devices, the third call sees fetch_add
    // return 2. If a device breaks before its warm-up ends, the window never opens and measure()
    // falls back to the whole run.
    void deviceWarm() {
        if (warm.fetch_add(1) + 1 != devices) return;
        std::lock_guard<std::mutex> lock(mutex);
        start = Clock::now();
        at_start = acknowledged.load();
        open = true;
    }
    // The first device to finish closes the window, because from then on the load is no longer
    // that of the full fleet. Later calls return at the exchange and leave the recorded end alone.
    void deviceDone() {
        if (closed.exchange(true)) return;
        std::lock_guard<std::mutex> lock(mutex);
        end = Clock::now();
        at_end = acknowledged.load();
    }
};

// One device as a driving thread sees it.
struct Driven {
    DeviceLink* link = nullptr;
    int done = 0;  // reports acknowledged
    uint32_t session = 0;
    Clock::time_point sent{};
    std::string partial;
};

// Sends the device's next report under a new session number, which onBytes() uses to recognise its
// acknowledgement. Returns false on an error or a short write.
bool sendReport(Driven& d) {
    char body[96];
    const int len = std::snprintf(body, sizeof body, "{\"deviceId\":%u,\"online\":1,\"seq\":%d}",
                                  d.link->id(), d.done);
    const ZIRU_HEAD_Para head =
        lanesim::requestHeader(lanesim::req::kStatus, 5, d.link->id(), ++d.session);
    uint8_t preamble[frame::kPreambleSize];
    frame::encodePreamble(head, static_cast<uint32_t>(len), preamble);
    // Gathering both parts in one sendmsg sends the frame with one system call and without copying
    // the body behind the preamble.
    iovec parts[2] = {{preamble, sizeof preamble}, {body, static_cast<std::size_t>(len)}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = 2;
    // Taken before the call, so the latency includes the time spent in sendmsg.
    d.sent = Clock::now();
    // Blocking socket: a frame this small goes out whole.
    return ::sendmsg(d.link->fd(), &msg, MSG_NOSIGNAL) ==
           static_cast<ssize_t>(sizeof preamble) + len;
}

// The acknowledgements among the bytes read; false when the link broke.
bool onBytes(Driven& d, const uint8_t* bytes, std::size_t n, int warmup, int total, Window& window,
             std::vector<float>& samples) {
    // TCP keeps no frame boundaries, so a read may end inside a frame or hold several; the
    // unfinished tail waits here for the next read.
    d.partial.append(reinterpret_cast<const char*>(bytes), n);
    std::size_t at = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(d.partial.data());
    while (d.partial.size() - at >= frame::kPreambleSize) {
        const uint8_t* p = data + at;
        // The body length is little-endian in bytes 4 to 7: 2C 01 00 00 means 300.
        const uint32_t len = static_cast<uint32_t>(p[4]) | static_cast<uint32_t>(p[5]) << 8 |
                             static_cast<uint32_t>(p[6]) << 16 | static_cast<uint32_t>(p[7]) << 24;
        if (d.partial.size() - at < frame::kPreambleSize + len) break;
        const ZIRU_HEAD_Para head = frame::decodeHeader(p + 8);
        at += frame::kPreambleSize + len;
        // Other frames, and acknowledgements of any session but the one in flight, are consumed
        // without advancing the device.
        if (head.cmd != lanesim::req::kStatus || head.session_id != d.session) continue;
        const auto now = Clock::now();
        ++d.done;
        // With warmup 2 and total 5, acknowledgements 3, 4 and 5 give samples, the second calls
        // deviceWarm() and the fifth calls deviceDone() instead of sending a sixth report.
        if (d.done > warmup) {
            samples.push_back(std::chrono::duration<float, std::micro>(now - d.sent).count());
            if (window.open.load(std::memory_order_relaxed) &&
                !window.closed.load(std::memory_order_relaxed)) {
                window.acknowledged.fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (d.done == warmup) window.deviceWarm();
        if (d.done == total) {
            window.deviceDone();
        } else if (!sendReport(d)) {
            return false;
        }
    }
    // Erasing once after the loop keeps the data pointer valid while frames are being parsed.
    d.partial.erase(0, at);
    return true;
}

// Drives its share of the devices until each has sent `total` reports.
void drive(std::vector<Driven>& devices, int warmup, int total, Window& window,
           std::vector<float>& samples) {
    const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    for (Driven& d : devices) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        // epoll hands this pointer back with each event, so the vector must not grow or move while
        // the loop runs.
        ev.data.ptr = &d;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, d.link->fd(), &ev);
    }
    std::size_t running = devices.size();
    for (Driven& d : devices) {
        if (!sendReport(d)) --running;
    }
    std::vector<uint8_t> buffer(64 * 1024);
    epoll_event events[256];
    while (running > 0) {
        const int n = ::epoll_wait(epoll_fd, events, 256, 10000);
        if (n == 0) {
            std::fprintf(stderr, "e2e_bench: a fleet got no acknowledgement for 10 s\n");
            break;
        }
        for (int i = 0; i < n; ++i) {
            auto& d = *static_cast<Driven*>(events[i].data.ptr);
            // The socket is blocking; MSG_DONTWAIT keeps one link without data from stalling the
            // other devices of this thread.
            const ssize_t got = ::recv(d.link->fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // Noted before onBytes() can change done, so that finishing lowers running once and
            // later traffic on a finished link does not lower it again.
            const bool was_running = d.done < total;
            if (got <= 0 || !onBytes(d, buffer.data(), static_cast<std::size_t>(got), warmup, total,
                                     window, samples)) {
                ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, d.link->fd(), nullptr);
                if (was_running) --running;
                continue;
            }
            if (was_running && d.done == total) --running;
        }
    }
    ::close(epoll_fd);
}

}  // namespace

bool LatencyFleet::connect(uint16_t port, std::size_t first, std::size_t count) {
    const std::size_t base = links_.size();
    // All links are added before the workers start, because growing the vector while they index it
    // would be a data race. Starting at base lets a further call add to an existing fleet.
    for (std::size_t i = 0; i < count; ++i) links_.push_back(std::make_unique<DeviceLink>());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 32; ++t) {
        workers.emplace_back([&] {
            // Each worker claims the next unclaimed index, so a slow registration holds up only
            // its own thread. A failure is noted, but the remaining devices are still tried.
            for (std::size_t i = next++; i < count; i = next++) {
                DeviceLink& link = *links_[base + i];
                if (!link.connect(deviceAddress(first + i), port) || !link.registerAs(first + i)) {
                    failed = true;
                }
                link.releaseBuffer();
            }
        });
    }
    for (std::thread& w : workers) w.join();
    return !failed.load();
}

FleetRun LatencyFleet::measure(int warmup, int rounds) {
    // A quarter of the hardware threads, held to 2 to 4: 12 give 3, and an unknown count, reported
    // as 0, gives 2.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 4, 2u, 4u);
    std::vector<std::vector<Driven>> shares(std::min<std::size_t>(threads, links_.size()));
    for (std::size_t i = 0; i < links_.size(); ++i) {
        Driven d;
        d.link = links_[i].get();
        // Dealing in turn keeps the shares within one device of each other: 10 devices on 4
        // threads make 3, 3, 2 and 2.
        shares[i % shares.size()].push_back(std::move(d));
    }
    Window window(links_.size());
    std::vector<std::vector<float>> samples(shares.size());
    std::vector<std::thread> drivers;
    const auto start = Clock::now();
    for (std::size_t t = 0; t < shares.size(); ++t) {
        drivers.emplace_back(
            [&, t] { drive(shares[t], warmup, warmup + rounds, window, samples[t]); });
    }
    for (std::thread& d : drivers) d.join();
    FleetRun run;
    for (const auto& s : samples) run.ack_us.insert(run.ack_us.end(), s.begin(), s.end());
    // If one device finishes before the last is warm, the end precedes the start and the window is
    // unusable.
    if (window.open && window.closed && window.end > window.start) {
        run.acknowledged = window.at_end - window.at_start;
        run.seconds = std::chrono::duration<double>(window.end - window.start).count();
    } else {
        // Too few rounds for a window: the whole measurement.
        run.acknowledged = static_cast<long>(run.ack_us.size());
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return run;
}

}  // namespace e2ebench
