#include "sdk_host.h"

#include <cstdlib>
#include <string>

#include "sdk_api_export.h"

namespace e2ebench {
namespace {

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

}  // namespace

bool SdkHost::start(uint16_t port_offset, const std::string& log_dir, std::string& error) {
    ::setenv("ZIRU_PORT_OFFSET", std::to_string(port_offset).c_str(), 1);
    ::setenv("ZIRU_BIND_ADDRESS", "127.0.0.1", 1);
    ::setenv("VIVAVEVADAZID_LOG_DIR", log_dir.c_str(), 1);
    const int code = SDK_Init(onText, onDeviceText, onHeard, onHeard, onDeviceText, onDeviceText,
                              onDeviceText, false);
    if (code != SDK_OK) {
        error = "SDK_Init returned " + std::to_string(code);
        return false;
    }
    started_ = true;
    port_ = static_cast<uint16_t>(8021 + port_offset);
    return true;
}

SdkHost::~SdkHost() {
    if (started_) SDK_Exit();
}

int SdkHost::openGate(uint32_t device_id) {
    return RemoteOperateGateOpen(std::to_string(device_id).c_str(), 5);
}

}  // namespace e2ebench
