/*
 * Turns the SDK's C callbacks into Call records and gives each test its own simulator, ports and
 * SDK session. Free functions passed to the SDK forward to the one Recorder, where tests wait on
 * the stored calls. LaneTest clears that recorder and sets the callbacks in SetUp; start() then
 * picks ports, starts the simulator and only then the SDK. TearDown ends them in the reverse
 * order.
 */
#include "e2e_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include "common/loopback.h"

namespace e2e {

namespace {

using namespace std::chrono_literals;

std::string text(const char* t, unsigned int n) {
    return t == nullptr ? std::string() : std::string(t, n);
}

void onDiscovery(const char* t, unsigned int n) {
    Recorder::get().add({"discovery", "", text(t, n)});
}

// The callbacks carry no user pointer, so the kind is baked into the function: each instantiation
// is a plain function pointer of its own.
template <const char* Kind>
void onDeviceText(const char* device, const char* t, unsigned int n) {
    // The length must count the text's bytes exactly.
    Recorder::get().add({Kind, device == nullptr ? "" : device, text(t, n)});
}

// Named arrays because a template argument needs an object with static storage; a string literal
// is not allowed there.
constexpr char kAuth[] = "auth";
constexpr char kStatus[] = "status";
constexpr char kIn[] = "in";
constexpr char kOut[] = "out";
constexpr char kCharge[] = "charge";
constexpr char kEvent[] = "event";

// Joins the numbers in the order type, socket, port: 1, 7 and 8021 are recorded as "1 7 8021",
// with the ip in the device field.
void onConnection(int type, int status, unsigned short socket_id, const char* ip, int port) {
    Recorder::get().add(
        {"connection", ip == nullptr ? "" : ip,
         std::to_string(type) + " " + std::to_string(socket_id) + " " + std::to_string(port),
         status});
}

void onFound(unsigned char* t) {
    Recorder::get().add({"found", "", t == nullptr ? "" : reinterpret_cast<const char*>(t)});
}

using common::canBind;

}  // namespace

Recorder& Recorder::get() {
    static Recorder* r = new Recorder();  // the SDK's threads may call it until the process ends
    return *r;
}

// The hook runs on a copy and without the lock, so it may itself read the recorder or block in an
// SDK command while other threads record.
void Recorder::add(Call c) {
    std::function<void(const Call&)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = hook_;
        if (hook) ++hooks_running_;
    }
    const bool hooked = static_cast<bool>(hook);
    if (hooked) {
        hook(c);  // on the thread of the callback, as the application's code would run
        // Destroys the copy's captures before the count drops, so none outlive setHook's wait.
        hook = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted down under the same lock as the push: when setHook returns, the calls it waited
        // for are already recorded.
        if (hooked) --hooks_running_;
        calls_.push_back(std::move(c));
    }
    changed_.notify_all();
}

// Must not be called from inside a hook: that call is itself counted in hooks_running_, so the
// wait would never end.
void Recorder::setHook(std::function<void(const Call&)> hook) {
    std::function<void(const Call&)> old;  // released after the lock
    std::unique_lock<std::mutex> lock(mutex_);
    old = std::move(hook_);
    hook_ = std::move(hook);
    changed_.wait(lock, [this] { return hooks_running_ == 0; });
}

// The hook goes first, so that a call still running in it is recorded before the clear and not
// after.
void Recorder::reset() {
    setHook(nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

std::vector<Call> Recorder::calls(const std::string& kind, const std::string& device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> out;
    for (const auto& c : calls_) {
        if (c.kind == kind && (device.empty() || c.device == device)) out.push_back(c);
    }
    return out;
}

bool Recorder::waitFor(const std::string& kind, const std::string& device, std::size_t n,
                       std::chrono::milliseconds timeout) {
    return waitFor(
        [&](const std::vector<Call>& all) {
            std::size_t count = 0;
            for (const auto& c : all)
                count += c.kind == kind && (device.empty() || c.device == device);
            return count >= n;
        },
        timeout);
}

// pred runs with the mutex held, so it must look only at the vector it is given and not call the
// recorder.
bool Recorder::waitFor(const std::function<bool(const std::vector<Call>&)>& pred,
                       std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(calls_); });
}

// Slot 3 on its second attempt gives 20000 + 30 + 2000 = 22030, so TCP 8021 becomes 30051. The
// highest slot, 55, adds 550, less than the 2000 step, so retries don't run into another slot's
// offsets; its last attempt puts UDP at 53577, still within 16 bits. Returns 0 after eight busy
// candidates.
uint16_t offsetFor(Slot slot) {
    static const uint16_t kTcp[] = {8021, 8022, 8023, 8024, 5678};
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int offset = 20000 + 10 * static_cast<int>(slot) + 2000 * attempt;
        bool free = canBind(SOCK_DGRAM, static_cast<uint16_t>(19027 + offset));
        for (uint16_t p : kTcp)
            free = free && canBind(SOCK_STREAM, static_cast<uint16_t>(p + offset));
        if (free) return static_cast<uint16_t>(offset);
    }
    ADD_FAILURE() << "no free port offset for slot " << slot;
    return 0;
}

void LaneTest::SetUp() {
    Recorder::get().reset();
    char dir[] = "/tmp/e2e-log-XXXXXX";
    if (::mkdtemp(dir) != nullptr) log_dir_ = dir;
    ::setenv("VIVAVEVADAZID_LOG_DIR", log_dir_.c_str(), 1);
    ::setenv("ZIRU_BIND_ADDRESS", "127.0.0.1", 1);
    SetConnectionNotifyCallback(onConnection);
    SetDevFoundCallback(onFound);
}

void LaneTest::TearDown() {
    SDK_Exit();
    if (sim_) sim_->stop();
    // The simulator's events are kept in memory and shown only for a failed test.
    if (HasFailure()) std::cerr << "---- simulator events ----\n" << events_.str();
    if (!log_dir_.empty()) std::system(("rm -rf '" + log_dir_ + "'").c_str());
}

int LaneTest::initSdk(bool udp) {
    return SDK_Init(onDiscovery, onDeviceText<kAuth>, onDeviceText<kStatus>, onDeviceText<kIn>,
                    onDeviceText<kOut>, onDeviceText<kCharge>, onDeviceText<kEvent>, udp);
}

// A failed ASSERT returns from start() only, not from the calling test.
void LaneTest::start(Slot slot, std::size_t devices,
                     const std::function<void(lanesim::SimConfig&)>& tweak) {
    offset_ = offsetFor(slot);
    ASSERT_NE(offset_, 0);
    lanesim::SimConfig config;
    config.devices = devices;
    config.port_offset = offset_;
    config.udp_port = 0;  // an ephemeral port, named to the SDK through ZIRU_UDP_TARGET
    config.link.reconnect_min_ms = 50;
    config.link.reconnect_max_ms = 200;
    config.link.restart_pause_ms = 300;
    config.link.ack_timeout_ms = 5000;
    // Applied after the defaults, so a test can override them, and before the simulator is built
    // from config.
    if (tweak) tweak(config);
    log_ = std::make_unique<lanesim::EventLog>(&events_, false);
    sim_ = std::make_unique<lanesim::Simulator>(config, *log_);
    std::string error;
    // Must come before the SDK's start: the ephemeral UDP port is known only once the simulator
    // runs.
    ASSERT_TRUE(sim_->start(error)) << error;
    ::setenv("ZIRU_PORT_OFFSET", std::to_string(offset_).c_str(), 1);
    ::setenv("ZIRU_UDP_TARGET", ("127.0.0.1:" + std::to_string(sim_->udpPort())).c_str(), 1);
    ASSERT_EQ(initSdk(), SDK_OK);
    ASSERT_TRUE(sim_->waitAll(
        [](const lanesim::DeviceState&, const lanesim::DeviceCounters& c) { return c.registered; },
        30s))
        << "not every device registered";
    // The simulator's view of registration and the SDK's callback are separate events, so both are
    // awaited.
    ASSERT_TRUE(Recorder::get().waitFor("discovery", "", devices, 10s));
}

bool LaneTest::waitDevice(
    std::size_t i,
    const std::function<bool(const lanesim::DeviceState&, const lanesim::DeviceCounters&)>& pred,
    std::chrono::milliseconds timeout) {
    return sim_->waitDevice(i, pred, timeout);
}

}  // namespace e2e
