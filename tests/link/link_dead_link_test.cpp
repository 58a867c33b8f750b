// A healthy peer that sends nothing stays connected: keep-alive probes, not
// traffic, keep the link, and the dead-link bound reaches every accepted link.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "link_harness.h"

namespace linktest {
namespace {

using DeadLinkTest = LinkTest;

// The library's own end of the link whose far end is the peer's socket: the
// descriptor of this process whose peer address is the peer's local address.
int libraryEndOf(int peer_fd) {
    sockaddr_storage local{};
    socklen_t local_len = sizeof local;
    if (::getsockname(peer_fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) return -1;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == peer_fd) continue;
        sockaddr_storage far{};
        socklen_t far_len = sizeof far;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&far), &far_len) == 0 &&
            far_len == local_len && std::memcmp(&far, &local, local_len) == 0) {
            found = fd;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

TEST_F(DeadLinkTest, IdlePeerOutlivesThreeTimesTheBound) {
    constexpr int kBoundSeconds = 2;
    setEnv("ZIRU_DEAD_LINK_SECONDS", std::to_string(kBoundSeconds));
    startLibrary();
    auto peer = connectDevice();

    const int library_end = libraryEndOf(peer->fd());
    ASSERT_GE(library_end, 0);
    int user_timeout = 0;
    socklen_t len = sizeof user_timeout;
    ASSERT_EQ(::getsockopt(library_end, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, &len), 0);
    EXPECT_EQ(user_timeout, kBoundSeconds * 1000);

    // Nothing is sent either way for three bounds and a half: no close may come.
    const auto quiet = std::chrono::milliseconds(kBoundSeconds * 3500);
    EXPECT_TRUE(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1, quiet).empty());

    // And the link still carries frames both ways.
    ASSERT_TRUE(peer->sendAll(frame::encodeFrame(makeHead(1908, 7), std::string("{}"))));
    const auto got = Recorder::get().waitFrames(1);
    ASSERT_EQ(got.size(), 1u);
    const ZIRU_HEAD_Para answer = makeHead(1908, 7, 0x4F4B);
    ASSERT_EQ(
        ziRU_SendByLinkId(got[0].socket_id, &answer, 2, reinterpret_cast<const uint8_t*>("{}")),
        ZIRU_TRUE);
    const auto back = peer->readFrame();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->first.session_id, 7u);
}

}  // namespace
}  // namespace linktest
