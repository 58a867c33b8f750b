// Budgets shared by all links over real sockets: links that hold big
// unfinished frames or flood the inbound queue never deafen the site, and what
// the SDK keeps of what devices send stays bounded in bytes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "common/loopback.h"
#include "common/process_memory.h"
#include "e2e_fixture.h"
#include "frame/frame_codec.h"
#include "lanesim/protocol.h"
#include "raw_lane.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace frame = ziru::frame;

std::string loopbackAddress(int n) {
    return "127.0.1." + std::to_string(n);
}

// The preamble of a frame whose body announces `length` bytes.
std::vector<uint8_t> bigFrameStart(uint32_t length) {
    std::vector<uint8_t> bytes(frame::kPreambleSize);
    frame::encodePreamble(lanesim::requestHeader(lanesim::req::kStatus, 16, 7, 1), length,
                          bytes.data());
    return bytes;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

class Budget : public LaneTest {};

// Twenty links from twenty addresses announce 16 MiB frames and send a
// large part, then hold: the shared budget of unfinished bytes is used up,
// and still the registered device's answer is read at once.
TEST_F(Budget, HeldBigFramesLeaveEveryOtherLinkReading) {
    ::setenv("ZIRU_MAX_UNFINISHED", "4194304", 1);
    start(kSlotHeldFrames, 1);
    ::unsetenv("ZIRU_MAX_UNFINISHED");
    std::vector<std::unique_ptr<RawLane>> hogs;
    std::vector<uint8_t> part = bigFrameStart(16u << 20);
    part.resize(part.size() + (1u << 20), 'h');
    std::size_t held = 0;
    for (int i = 0; i < 20; ++i) {
        hogs.push_back(std::make_unique<RawLane>(loopbackAddress(10 + i).c_str(), realPort(8021)));
        ASSERT_TRUE(hogs.back()->connected());
    }
    // As much as the links take within a moment: well past the 4 MiB budget.
    const auto until = Clock::now() + 1s;
    std::vector<std::size_t> sent(hogs.size(), 0);
    while (Clock::now() < until) {
        for (std::size_t i = 0; i < hogs.size(); ++i) {
            if (sent[i] >= part.size()) continue;
            const std::vector<uint8_t> rest(part.begin() + static_cast<long>(sent[i]), part.end());
            sent[i] += hogs[i]->sendSome(rest);
        }
        std::this_thread::sleep_for(10ms);
    }
    for (std::size_t s : sent) held += s;
    ASSERT_GT(held, 8u << 20) << "the hogs sent more than the budget holds";
    const auto t0 = Clock::now();
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
    EXPECT_LT(Clock::now() - t0, 3s) << "read at once, not after the time-out";
    EXPECT_TRUE(Recorder::get().calls("connection").size() >= 21u);
    for (const Call& c : Recorder::get().calls("connection")) {
        EXPECT_EQ(c.status, 1) << "no link was closed: the hogs wait";
    }
}

// Twenty-four links flood 256 KiB status reports past the queue's total of
// 2 MiB; a calm device's status callback commands that same device while the
// device reports on, and the command is answered: the link it waits on is
// never paused, and the global bound falls on the flooders.
TEST_F(Budget, CalmDeviceIsCommandedFromItsCallbackWhileFloodersFillTheQueue) {
    struct DefaultLimitsAfter {
        ~DefaultLimitsAfter() { SDK_SetInboundLimits(256, 4u << 20, 64u << 20); }
    } restore;
    start(kSlotCalmCommand, 1);
    ASSERT_EQ(SDK_SetInboundLimits(0, 0, 2u << 20), SDK_OK);
    std::atomic<int> result{-1};
    std::atomic<long long> took_ms{-1};
    const HookScope hook([&](const Call& c) {
        if (c.kind != "status") return;
        if (c.device != id(0)) {
            std::this_thread::sleep_for(5ms);  // a busy application keeps the queue full
            return;
        }
        if (result.load() != -1) return;
        const auto t0 = Clock::now();
        result = RemoteOperateGateOpen(id(0).c_str(), 5);
        took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> flooders;
    for (int i = 0; i < 24; ++i) {
        flooders.emplace_back([&, i] {
            RawLane lane(loopbackAddress(40 + i).c_str(), realPort(8021));
            const std::string body(256u << 10, 'f');
            const auto bytes = frame::encodeFrame(
                lanesim::requestHeader(lanesim::req::kStatus, 16, 3000 + i, 1), body);
            std::size_t at = 0;
            const auto until = Clock::now() + 60s;
            while (!stop && Clock::now() < until) {
                const std::vector<uint8_t> rest(bytes.begin() + static_cast<long>(at), bytes.end());
                at += lane.sendSome(rest);
                if (at == bytes.size()) at = 0;
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    std::this_thread::sleep_for(500ms);  // the flood's pace: the queue fills meanwhile
    // The device goes on reporting while the command of its first report
    // waits: its later reports come in ahead of the answer.
    for (int i = 1; i <= 5; ++i) {
        device(0).sendRequest(lanesim::req::kStatus,
                              R"({"deviceId":1001,"calm":)" + std::to_string(i) + "}");
    }
    const bool answered = Recorder::get().waitFor(
        [&](const std::vector<Call>&) { return took_ms.load() != -1; }, 60s);
    stop = true;
    for (auto& t : flooders) t.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(result.load(), SDK_OK);
    EXPECT_LT(took_ms.load(), 3000) << "answered, not timed out";
}

// Search replies with a 60,000-byte MAC and registrations with a 1 MiB CPU id
// are refused for their field lengths: memory grows by little.
TEST_F(Budget, HugeFieldsInRepliesAndRegistrationsHoldLittleMemory) {
    if (sanitized()) GTEST_SKIP() << "memory figures of a sanitizer build say nothing";
    start(kSlotBoundedStores, 1);
    const long before = common::residentKiB();
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    const sockaddr_in sdk = common::loopbackAddress(realPort(19027));
    ZIRU_HEAD_Para reply = lanesim::requestHeader(lanesim::cmd::kSearch, 16, 0, 1);
    reply.msg_type = 0x42;
    reply.status = lanesim::kStatusOk;
    const std::string mac(60000, 'm');
    long peak = before;
    for (int i = 0; i < 4000; ++i) {
        const auto bytes =
            frame::encodeFrame(reply, R"({"data":{"deviceId":)" + std::to_string(5000 + i) +
                                          R"(,"machineInfo":{"type":5,"mac":")" + mac + "\"}}}");
        ::sendto(udp, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&sdk),
                 sizeof sdk);
        if (i % 200 == 0) peak = std::max(peak, common::residentKiB());
    }
    ::close(udp);
    RawLane registrar("127.0.1.200", realPort(8021));
    const std::string cpu(1u << 20, 'c');
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(registrar.sendRequest(
            lanesim::req::kRegister, 0, i,
            R"({"deviceId":)" + std::to_string(7000 + i) + R"(,"cpuId":")" + cpu + "\"}"));
        if (i % 20 == 0) peak = std::max(peak, common::residentKiB());
    }
    // A registration that fits is answered after them: the others were handled.
    ASSERT_TRUE(registrar.sendRequest(lanesim::req::kRegister, 0, 999, R"({"deviceId":7999})"));
    bool acked = false;
    for (int i = 0; i < 300 && !acked; ++i) {
        const auto frame = registrar.readFrame(100ms);
        acked = frame && frame->head.session_id == 999;
        peak = std::max(peak, common::residentKiB());
    }
    EXPECT_TRUE(acked);
    EXPECT_TRUE(Recorder::get().calls("found").empty()) << "no reply was reported";
    EXPECT_EQ(Recorder::get().calls("discovery").size(), 2u) << "the lane and 7999 only";
    EXPECT_LT((peak - before) / 1024, 64) << "MiB grown, of about 240 MiB of replies and 200 "
                                             "MiB of registrations received";
}

}  // namespace
}  // namespace e2e
