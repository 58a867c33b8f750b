/*
 * Adapts the SDK's C-style exports to the Host interface. Configuration goes through environment
 * variables placed before SDK_Init, and inbound traffic comes back through free-function
 * callbacks, which is why the probe pointer and the found-device counter are process-wide rather
 * than members.
 */
#include "sdk_host.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "sdk_api_export.h"

namespace e2ebench {
namespace {

// The SDK names devices by decimal text, which is turned back into the number the probe expects.
// Without a probe the report is ignored.
void hear(const char* device) {
    if (InboundProbe* probe = g_probe.load(std::memory_order_acquire)) {
        probe->heard(static_cast<uint32_t>(std::strtoul(device, nullptr, 10)));
    }
}

void onText(const char*, unsigned int) {}
void onDeviceText(const char*, const char*, unsigned int) {}
void onHeard(const char* device, const char*, unsigned int) {
    hear(device);
}

std::atomic<int> g_found{0};
void onFound(unsigned char*) {
    ++g_found;
}

}  // namespace

bool SdkHost::start(uint16_t port_offset, uint16_t udp_target, const std::string& log_dir,
                    std::string& error) {
    ::setenv("ZIRU_UDP_TARGET", ("127.0.0.1:" + std::to_string(udp_target)).c_str(), 1);
    ::setenv("ZIRU_PORT_OFFSET", std::to_string(port_offset).c_str(), 1);
    ::setenv("ZIRU_BIND_ADDRESS", "127.0.0.1", 1);
    ::setenv("VIVAVEVADAZID_LOG_DIR", log_dir.c_str(), 1);
    const int code = SDK_Init(onText, onDeviceText, onHeard, onHeard, onDeviceText, onDeviceText,
                              onDeviceText, true);
    if (code != SDK_OK) {
        error = "SDK_Init returned " + std::to_string(code);
        return false;
    }
    // Set only after SDK_Init succeeded, so the destructor does not call SDK_Exit for a failed
    // start.
    started_ = true;
    // Offset 1000 gives ports 9021 and 20027. An offset above 46508 would wrap the UDP port past
    // 65535.
    port_ = static_cast<uint16_t>(8021 + port_offset);
    udp_port_ = static_cast<uint16_t>(19027 + port_offset);
    SetDevFoundCallback(onFound);
    return true;
}

SdkHost::~SdkHost() {
    if (started_) SDK_Exit();
}

int SdkHost::search(int expected) {
    // Reset before the request, so that devices reported while SearchAllDevice() is still running
    // are counted.
    g_found = 0;
    if (SearchAllDevice() != SDK_OK) return 0;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int seen = 0;
    auto last_change = Clock::now();
    // If 100 are expected but only 60 arrive, the last at 0.2 s, the loop ends at about 1.2 s;
    // steady arrivals can extend it to 10 s.
    while (Clock::now() < deadline && seen < expected &&
           Clock::now() - last_change < std::chrono::seconds(1)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int now = g_found.load();
        if (now != seen) {
            seen = now;
            last_change = Clock::now();
        }
    }
    return g_found.load();
}

int SdkHost::openGate(uint32_t device_id) {
    return RemoteOperateGateOpen(std::to_string(device_id).c_str(), 5);
}

}  // namespace e2ebench
