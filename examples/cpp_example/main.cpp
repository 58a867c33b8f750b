// A parking-lot application in C++ on top of the SDK: it keeps its state in
// one object that the callbacks find through the SDK's user data, waits for a
// lane device to register, opens its barrier and reads its parameter document.
//
//   cpp_example [seconds]
//
// seconds  how long to wait for a device to register (default 0: command
//          device "1", which without a device is refused with code 18)
#include <sdk_api_export.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// What the application knows; shared by its thread and the SDK's threads.
class Lanes {
  public:
    void registered(std::string device_id) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!first_device_.empty()) return;
            first_device_ = std::move(device_id);
        }
        changed_.notify_all();
    }

    // The first device that registered, or "" when none did in time.
    std::string waitForDevice(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [this] { return !first_device_.empty(); });
        return first_device_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string first_device_;
};

// The callbacks carry no context: the application's object is the user data.
Lanes& lanes() {
    return *static_cast<Lanes*>(SDK_GetUserData());
}

// The "deviceId" of a registration or login report, as text (the report
// writes it as a string or a number).
std::string deviceIdOf(const std::string& report) {
    const std::string key = "\"deviceId\":";
    std::size_t at = report.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    if (at < report.size() && report[at] == '"') ++at;
    const std::size_t end = report.find_first_not_of("0123456789", at);
    return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Callbacks run on the SDK's threads; their texts are valid only during the call.
void onDiscovery(const char* text, unsigned int length) {
    const std::string report(text, length);
    std::printf("registered: %s\n", report.c_str());
    std::fflush(stdout);
    const std::string id = deviceIdOf(report);
    if (!id.empty()) lanes().registered(id);
}

void onDeviceText(const char* device_id, const char* text, unsigned int length) {
    std::printf("from %s: %.*s\n", device_id, static_cast<int>(length), text);
    std::fflush(stdout);
}

void report(const std::string& what, int code) {
    std::printf("%s -> %d (%s)\n", what.c_str(), code, SDK_ErrorText(code));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 0;
    Lanes state;
    SDK_SetUserData(&state);
    std::printf("header %s, library %s\n", SDK_VERSION_TEXT, SDK_GetVersion());

    const int init = SDK_Init(onDiscovery, onDeviceText, onDeviceText, onDeviceText, onDeviceText,
                              onDeviceText, onDeviceText, false);
    report("SDK_Init", init);
    if (init != SDK_OK) return 1;

    std::string device = state.waitForDevice(std::chrono::seconds(seconds));
    if (device.empty()) device = "1";
    report("RemoteOperateGateOpen " + device, RemoteOperateGateOpen(device.c_str(), 5));

    char* document = nullptr;
    int length = 0;
    const int read = GetDeviceParam(device.c_str(), &document, &length, 5);
    report("GetDeviceParam " + device, read);
    if (document != nullptr) {
        std::printf("parameter document, %d bytes: %.80s...\n", length, document);
        DataFree(&document);  // the SDK's buffer goes back to the SDK
    }

    report("SDK_Exit", SDK_Exit());
    return 0;
}
