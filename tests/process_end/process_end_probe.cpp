// Starts the SDK with the real link and log libraries, keeps its threads busy
// and returns from main, with or without SDK_Exit. The process must end
// cleanly (exit status 0, no sanitizer report) and the log must hold every line
// written before the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "frame/frame_codec.h"
#include "sdk_api_export.h"

namespace {

void onText(const char*, unsigned int) {}
void onDeviceText(const char*, const char*, unsigned int) {}

// Opens a device link to the status port and sends a few status reports, so
// the worker and the link threads are busy when main returns.
int connectAndSend(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (uint32_t i = 0; i < 50; ++i) {
        ZIRU_HEAD_Para head{};
        head.cmd = 1908;
        head.device_id = 7;
        head.session_id = i;
        const auto frame = ziru::frame::encodeFrame(head, std::string("{\"online\":1}"));
        if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) break;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const bool call_exit = argc > 1 && std::strcmp(argv[1], "exit") == 0;
    const char* offset_text = std::getenv("ZIRU_PORT_OFFSET");
    const int offset = offset_text != nullptr ? std::atoi(offset_text) : 0;
    if (SDK_Init(onText, onDeviceText, onDeviceText, onDeviceText, onDeviceText, onDeviceText,
                 onDeviceText, true) != SDK_OK) {
        std::fprintf(stderr, "SDK_Init failed\n");
        return 1;
    }
    const int fd = connectAndSend(8021 + offset);
    if (call_exit && SDK_Exit() != SDK_OK) return 1;
    (void)fd;  // left open on purpose: the process ends with a live link
    return 0;
}
