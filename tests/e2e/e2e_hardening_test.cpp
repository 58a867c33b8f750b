// Careless applications and vanishing devices over real sockets: commands
// from callbacks, and commands that end as soon as they cannot be answered.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "frame/frame_codec.h"
#include "lanesim/protocol.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lanesim::DeviceCounters;
using lanesim::DeviceState;
using lanesim::Fault;

class Hardening : public LaneTest {
  protected:
    void TearDown() override {
        SetConnectionNotifyCallback(nullptr);
        LaneTest::TearDown();
    }
};

std::atomic<int> g_result{-1};
std::atomic<bool> g_armed{false};

// Commands device 0 when a link opens: the callback runs on the SDK's
// notification thread, so the link library is free to read the answer.
void commandOnOpen(int, int status, unsigned short, const char*, int) {
    if (status == 1 && g_armed.exchange(false)) {
        g_result = RemoteOperateGateOpen("1001", 5);
    }
}

TEST_F(Hardening, CommandFromTheConnectionCallbackIsAnswered) {
    start(kSlotCommandFromCallback, 2);
    SetConnectionNotifyCallback(commandOnOpen);
    g_armed = true;
    const auto t0 = Clock::now();
    device(1).dropLink(100);  // its new link's opening calls the callback
    ASSERT_TRUE(waitDevice(
        0, [](const DeviceState&, const DeviceCounters&) { return g_result.load() != -1; }));
    EXPECT_EQ(g_result.load(), SDK_OK);
    EXPECT_LT(Clock::now() - t0, 4s);
}

// The application answers a status report by commanding the same device from
// inside the callback, while the device keeps reporting: its link reaches its
// quota of queued requests, and the command's answer is behind the reports
// that the busy worker cannot take. The link is not held paused meanwhile.
TEST_F(Hardening, CommandFromABusinessCallbackIsAnsweredWhileItsDeviceFloods) {
    start(kSlotCommandBehindFlood, 1);
    struct DefaultLimitsAfter {  // the limits are the process's: the next test gets the defaults
        ~DefaultLimitsAfter() { SDK_SetInboundLimits(256, 4u << 20, 64u << 20); }
    } restore;
    ASSERT_EQ(SDK_SetInboundLimits(8, 0, 0), SDK_OK);
    std::atomic<int> result{-1};
    std::atomic<bool> armed{true};
    Clock::duration took{};
    const HookScope hook([&](const Call& c) {
        if (c.kind != "status" || !armed.exchange(false)) return;
        const auto t0 = Clock::now();
        result = RemoteOperateGateOpen(id(0).c_str(), 5);
        took = Clock::now() - t0;
    });
    constexpr int kReports = 200;
    for (int i = 0; i < kReports; ++i) {
        device(0).sendRequest(lanesim::req::kStatus,
                              "{\"deviceId\":1001,\"seq\":" + std::to_string(i) + "}");
    }
    ASSERT_TRUE(Recorder::get().waitFor("status", id(0), kReports, 15s));
    EXPECT_EQ(result.load(), SDK_OK);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 2000)
        << "answered, not timed out";
}

TEST_F(Hardening, CommandEndsAtOnceWhenTheDeviceLinkCloses) {
    start(kSlotCloseEndsCommand, 1);
    Fault f;
    f.kind = Fault::Kind::kDisconnect;
    f.cmd = lanesim::cmd::kGate;
    f.times = 1;
    f.point = Fault::Point::kBeforeAnswer;
    device(0).setFault(f);
    const auto t0 = Clock::now();
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 30), SDK_ERR_TIMEOUT);
    EXPECT_LT(Clock::now() - t0, 5s) << "not the full 30 s";
}

TEST_F(Hardening, ExitDuringACommandEndsItWithSixteen) {
    start(kSlotExitDuringCommand, 1);
    Fault f;
    f.kind = Fault::Kind::kNoAnswer;
    f.cmd = lanesim::cmd::kGate;
    f.times = 1;
    device(0).setFault(f);
    int result = -1;
    Clock::duration took{};
    std::thread caller([&] {
        const auto t0 = Clock::now();
        result = RemoteOperateGateOpen(id(0).c_str(), 30);
        took = Clock::now() - t0;
    });
    ASSERT_TRUE(waitDevice(
        0, [](const DeviceState&, const DeviceCounters& c) { return c.faults_applied >= 1; }));
    EXPECT_EQ(SDK_Exit(), SDK_OK);
    caller.join();
    EXPECT_EQ(result, SDK_ERR_NOT_INITIALISED);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(initSdk(), SDK_OK) << "a later start is clean";
}

// A listening socket on a loopback port, held for the test.
class HeldPort {
  public:
    explicit HeldPort(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(fd_, 1) == 0;
    }
    ~HeldPort() { ::close(fd_); }
    bool held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
};

bool accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Error lines the log callback hears.
struct HeardErrors {
    std::mutex mutex;
    std::vector<std::string> lines;
    static void hear(int level, const char* text, void* self) {
        auto* heard = static_cast<HeardErrors*>(self);
        std::lock_guard<std::mutex> lock(heard->mutex);
        if (level == SDK_LOG_ERROR) heard->lines.push_back(text);
    }
};

TEST_F(Hardening, FailedStartLeavesNothingRunningAndItsLogSaysWhy) {
    start(kSlotToolPortTaken, 1);
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    {
        // A call of the callback under way when it is replaced may still end
        // afterwards: what it writes lives as long as the process.
        static HeardErrors* const heard_for_ever = new HeardErrors;
        HeardErrors& heard = *heard_for_ever;
        {
            std::lock_guard<std::mutex> lock(heard.mutex);
            heard.lines.clear();
        }
        ASSERT_EQ(SDK_SetLogCallback(HeardErrors::hear, &heard), SDK_OK);
        HeldPort tool(realPort(5678));
        ASSERT_TRUE(tool.held());
        EXPECT_EQ(initSdk(), SDK_ERR_LINK_REFUSED);
        ASSERT_EQ(SDK_SetLogCallback(nullptr, nullptr), SDK_OK);
        EXPECT_FALSE(accepts(realPort(8021))) << "the device listener was stopped again";
        EXPECT_EQ(SDK_Exit(), SDK_ERR_NOT_INITIALISED);
        // The link library's own line names the port and the reason, before the
        // SDK's line of the failed step.
        std::lock_guard<std::mutex> lock(heard.mutex);
        ASSERT_GE(heard.lines.size(), 2u);
        const std::string& cause = heard.lines[heard.lines.size() - 2];
        EXPECT_EQ(cause.rfind("[zedurov/net/api.cpp:", 0), 0u) << cause;
        EXPECT_NE(cause.find("cannot open TCP port " + std::to_string(realPort(5678))),
                  std::string::npos)
            << cause;
        EXPECT_NE(cause.find("Address already in use"), std::string::npos) << cause;
        EXPECT_NE(heard.lines.back().find("tcp_server_tool=0x00"), std::string::npos);
    }
    ASSERT_EQ(initSdk(), SDK_OK);
    ASSERT_TRUE(waitDevice(0, [](const DeviceState&, const DeviceCounters& c) {
        return c.registered && c.registrations_acked >= 2;
    }));
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
}

// A second peer registers the id of a connected device: refused, and the
// device's barrier still answers to its own commands.
TEST_F(Hardening, ConnectedDeviceKeepsItsIdAgainstAnotherPeer) {
    start(kSlotIdTakeover, 1);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F0000D2);  // 127.0.0.210
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in sdk{};
    sdk.sin_family = AF_INET;
    sdk.sin_port = htons(realPort(8021));
    sdk.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sdk), sizeof sdk), 0);
    const auto frame = ziru::frame::encodeFrame(
        lanesim::requestHeader(lanesim::req::kRegister, 16, 1001, 9),
        R"({"deviceId":1001,"deviceIp":"127.0.0.210","machineInfo":{"model":"X","type":5}})");
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t byte = 0;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << "no acknowledgement for the usurper";
    EXPECT_EQ(Recorder::get().calls("discovery").size(), 1u) << "and no report";
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
    EXPECT_TRUE(snap(0).state.barrier_open);
    ::close(fd);
}

}  // namespace
}  // namespace e2e
