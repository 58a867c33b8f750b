// A process that returns from main while the library runs with links open and
// output in flight; it must end without a crash or a sanitizer report.
//   ziru_open_links_at_exit                  main returns
//   ziru_open_links_at_exit exit-in-callback the process ends from a receive
//                                            callback, on an I/O thread
//   ziru_open_links_at_exit held-callback    main returns while a receive
//                                            callback never does
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "frame/frame_codec.h"
#include "zedurov/ziru_link.h"

namespace {

enum class Mode { kReturn, kExitInCallback, kHeldCallback };
Mode g_mode = Mode::kReturn;
std::atomic<bool> g_held{false};

void onFrame(uint16_t, uint16_t, ZIRU_HEAD_Para, uint32_t, uint8_t*, char*, char*) {
    if (g_mode == Mode::kExitInCallback) std::exit(0);
    if (g_mode == Mode::kHeldCallback && !g_held.exchange(true)) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}
void ignoreNotice(int, int, uint16_t, const char*, int) {}

int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "exit-in-callback") == 0) g_mode = Mode::kExitInCallback;
    if (argc > 1 && std::strcmp(argv[1], "held-callback") == 0) g_mode = Mode::kHeldCallback;
    ::setenv("ZIRU_BIND_ADDRESS", "127.0.0.1", 1);
    ziRU_RegisterConnectionNotify(ignoreNotice);
    // Listen on nominal port 0 at an offset below the ephemeral range; another
    // process may hold a port, so a few are tried.
    std::mt19937 pick(std::random_device{}());
    uint16_t port = 0;
    uint16_t id = 0;
    for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
        const uint16_t candidate = std::uniform_int_distribution<uint16_t>(20000, 32000)(pick);
        ::setenv("ZIRU_PORT_OFFSET", std::to_string(candidate).c_str(), 1);
        if (ziRU_Init(0, 16, 32, 0, nullptr, nullptr, nullptr, nullptr) != ZIRU_TRUE) return 1;
        if (ziRU_StartTCPServer(&id, onFrame, 0, 0) == ZIRU_TRUE) {
            port = candidate;
        } else {
            ziRU_Exit();
        }
    }
    if (port == 0) {
        std::fprintf(stderr, "cannot start the library\n");
        return 1;
    }
    const int fd = connectTo(port);
    if (fd < 0) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    const auto frame = ziru::frame::encodeFrame(ZIRU_HEAD_Para{}, std::string("{}"));
    for (int i = 0; i < 100; ++i) ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    if (g_mode == Mode::kExitInCallback) {
        // The callback ends the process; main waits for it, boundedly.
        std::this_thread::sleep_for(std::chrono::seconds(30));
        std::fprintf(stderr, "the callback did not end the process\n");
        return 1;
    }
    for (int i = 0; i < 1000 && g_mode == Mode::kHeldCallback && !g_held; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string big(1 << 20, 'b');
    const ZIRU_HEAD_Para head{};
    for (int i = 0; i < 8; ++i) {
        ziRU_TcpSendBy_IPPORT("127.0.0.1", 0, &head, 0, static_cast<uint32_t>(big.size()),
                              reinterpret_cast<const uint8_t*>(big.data()), 0);
    }
    return 0;  // links open, output queued, threads running
}
