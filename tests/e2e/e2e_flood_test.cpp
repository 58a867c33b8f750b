// Floods over real sockets: memory stays bounded while a device sends large
// requests faster than the application handles them, and a flooding device
// slows only itself. Nothing a device sent is lost: every request is acknowledged.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/process_memory.h"
#include "e2e_fixture.h"
#include "frame/frame_codec.h"
#include "lanesim/protocol.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace frame = ziru::frame;

using common::residentKiB;

// A device link made of a plain socket, from its own loopback address; a
// thread reads and counts the acknowledgements.
class RawDevice {
  public:
    RawDevice(const char* ip, uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
        timeval tv{0, 200000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        reader_ = std::thread([this] { readAcks(); });
    }
    ~RawDevice() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        reader_.join();
        ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool send(uint16_t cmd, uint32_t session, const std::string& body) {
        const auto frame = frame::encodeFrame(lanesim::requestHeader(cmd, 5, 4242, session), body);
        std::size_t done = 0;
        while (done < frame.size()) {
            const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    int acks() const { return acks_.load(); }
    uint32_t lastAckedSession() const { return last_session_.load(); }
    /// Acknowledgements whose session was not the one after the previous one's.
    int outOfOrder() const { return out_of_order_.load(); }

  private:
    void readAcks() {
        frame::Decoder decoder;
        std::vector<uint8_t> buffer(1 << 16);
        while (!stop_) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n == 0) return;
            if (n < 0) continue;  // the receive time-out: look at stop_ again
            std::size_t at = 0;
            while (at < static_cast<std::size_t>(n)) {
                std::size_t used = 0;
                const auto result = decoder.feed(buffer.data() + at, n - at, used);
                at += used;
                if (result == frame::Decoder::Result::kBad) return;
                if (result == frame::Decoder::Result::kFrame) {
                    if (decoder.head().session_id != last_session_ + 1) ++out_of_order_;
                    last_session_ = decoder.head().session_id;
                    ++acks_;
                }
            }
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> acks_{0};
    std::atomic<int> out_of_order_{0};
    std::atomic<uint32_t> last_session_{0};
    std::thread reader_;
};

std::atomic<int> g_statuses{0};
std::atomic<int> g_delay_us{0};
void countingStatus(const char*, const char*, unsigned int) {
    ++g_statuses;
    if (const int us = g_delay_us.load())
        std::this_thread::sleep_for(std::chrono::microseconds(us));
}
void ignoreText(const char*, unsigned int) {}
void ignoreDeviceText(const char*, const char*, unsigned int) {}

class Flood : public LaneTest {
  protected:
    // The SDK with callbacks that keep nothing, so that only the SDK's memory grows.
    void startCounting(Slot slot) {
        start(slot, 1);
        ASSERT_EQ(SDK_Exit(), SDK_OK);
        ASSERT_EQ(SDK_Init(ignoreText, ignoreDeviceText, countingStatus, ignoreDeviceText,
                           ignoreDeviceText, ignoreDeviceText, ignoreDeviceText, false),
                  SDK_OK);
    }
};

// 300 requests of 1 MiB, each handled in 2 ms: unbounded, the queue would
// hold most of 300 MiB; bounded, it holds at most one link's 4 MiB.
TEST_F(Flood, LargeRequestsKeepMemoryBoundedAndAreAllAcknowledged) {
    startCounting(kSlotFloodMemory);
    g_delay_us = 2000;
    RawDevice dev("127.0.0.200", realPort(8021));
    ASSERT_TRUE(dev.connected());
    const long before = residentKiB();
    std::atomic<long> peak{before};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            const long now = residentKiB();
            if (now > peak) peak = now;
            std::this_thread::sleep_for(5ms);
        }
    });
    const std::string body(1 << 20, 'x');
    constexpr int kRequests = 300;
    for (int i = 1; i <= kRequests; ++i)
        ASSERT_TRUE(dev.send(1908, static_cast<uint32_t>(i), body));
    const auto deadline = Clock::now() + 30s;
    while (dev.acks() < kRequests && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    done = true;
    sampler.join();
    EXPECT_EQ(dev.acks(), kRequests);
    EXPECT_EQ(g_statuses.load(), kRequests);
    const long grown_mib = (peak.load() - before) / 1024;
    std::cout << "RSS grew by " << grown_mib << " MiB during the flood\n";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // sanitizers keep freed memory
    EXPECT_LT(grown_mib, 48) << "bounded by one link's quota, not by the flood";
#endif
}

// Requests sent back to back pile up in the inbound queue; their answers are
// then handed to the links' I/O threads, several to one write. Each request is
// still answered exactly once, in the order sent, on each of the devices.
TEST_F(Flood, AnswersToABacklogArriveOnceAndInOrder) {
    startCounting(kSlotFloodOrder);
    g_delay_us = 20;
    constexpr int kDevices = 4;
    constexpr int kRequests = 2000;
    std::vector<std::unique_ptr<RawDevice>> devices;
    for (int d = 0; d < kDevices; ++d) {
        const std::string ip = "127.0.0." + std::to_string(210 + d);
        devices.push_back(std::make_unique<RawDevice>(ip.c_str(), realPort(8021)));
        ASSERT_TRUE(devices.back()->connected());
    }
    std::vector<std::thread> senders;
    for (auto& dev : devices) {
        senders.emplace_back([&dev] {
            for (uint32_t i = 1; i <= kRequests; ++i) {
                // Now and then an entry record, answered with a longer body.
                const bool record = i % 7 == 0;
                if (!dev->send(record ? 2112 : 1908, i, record ? "[{},{}]" : "{\"seq\":1}")) return;
            }
        });
    }
    for (std::thread& s : senders) s.join();
    const auto deadline = Clock::now() + 30s;
    auto all = [&] {
        return std::all_of(devices.begin(), devices.end(),
                           [](const auto& d) { return d->acks() >= kRequests; });
    };
    while (!all() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);  // nothing more may follow
    for (int d = 0; d < kDevices; ++d) {
        EXPECT_EQ(devices[d]->acks(), kRequests) << "device " << d;
        EXPECT_EQ(devices[d]->outOfOrder(), 0) << "device " << d;
        EXPECT_EQ(devices[d]->lastAckedSession(), static_cast<uint32_t>(kRequests));
    }
}

// One link floods small requests as fast as it can; another device's
// requests are acknowledged promptly all the same.
TEST_F(Flood, FloodingLinkSlowsOnlyItself) {
    startCounting(kSlotFloodFairness);
    g_delay_us = 50;  // a 50 us application callback
    RawDevice flooder("127.0.0.201", realPort(8021));
    RawDevice calm("127.0.0.202", realPort(8021));
    ASSERT_TRUE(flooder.connected());
    ASSERT_TRUE(calm.connected());
    std::atomic<bool> stop{false};
    const long before = residentKiB();
    std::atomic<long> peak{before};
    std::thread flood([&] {
        for (uint32_t i = 1; i <= 100000 && !stop; ++i) {
            if (!flooder.send(1908, i, "{\"flood\":1}")) return;
            if (i % 1000 == 0) peak = std::max(peak.load(), residentKiB());
        }
    });
    std::this_thread::sleep_for(100ms);  // the flood is under way
    Clock::duration worst{};
    for (uint32_t i = 1; i <= 10; ++i) {
        const int acked = calm.acks();
        const auto t0 = Clock::now();
        ASSERT_TRUE(calm.send(1908, i, "{\"calm\":1}"));
        while (calm.acks() == acked && Clock::now() - t0 < 5s) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(calm.acks(), acked + 1) << "acknowledged within 5 s";
        worst = std::max(worst, Clock::now() - t0);
    }
    stop = true;
    flood.join();
    std::cout << "slowest calm acknowledgement: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count() << " ms\n";
    // Behind at most one quota (256 requests of 50 us and more) of the flood,
    // far from the devices' 5 s acknowledgement time-out.
    EXPECT_LT(worst, 2s);
    const long grown_mib = (peak.load() - before) / 1024;
    std::cout << "RSS grew by " << grown_mib << " MiB during the flood\n";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(grown_mib, 48);
#endif
}

}  // namespace
}  // namespace e2e
