// Start, repeated start and stop of the library, and what runs on which thread.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "link_harness.h"

namespace linktest {
namespace {

using LifecycleTest = LinkTest;

// A second receive function, to see which one a link feeds.
std::mutex g_alt_mutex;
std::condition_variable g_alt_cv;
// Guarded by g_alt_mutex. Nothing sets it back to zero, so a count waited for includes the calls
// made earlier in the same process.
int g_alt_calls = 0;

// Runs on a library thread and leaves the Recorder untouched, so a frame that comes here is
// missing from waitFrames; that absence is what tells the two receive functions apart.
void countingReceive(uint16_t, uint16_t, ZIRU_HEAD_Para, uint32_t, uint8_t*, char*, char*) {
    {
        std::lock_guard<std::mutex> lock(g_alt_mutex);
        ++g_alt_calls;
    }
    g_alt_cv.notify_all();
}

// Checks the count before it sleeps, so a call made before the wait began is not missed. Returns
// false if n calls have not come within kWait.
bool waitAltCalls(int n) {
    std::unique_lock<std::mutex> lock(g_alt_mutex);
    return g_alt_cv.wait_for(lock, kWait, [&] { return g_alt_calls >= n; });
}

TEST_F(LifecycleTest, RepeatedStartsKeepWhatRuns) {
    startLibrary();
    auto peer = connectDevice();
    // Starting a library that already runs has to succeed without disturbing it: the peer
    // connected above goes on being used below.
    EXPECT_EQ(ziRU_Init(0, 16, 32, 0, nullptr, nullptr, nullptr, nullptr), ZIRU_TRUE);
    uint16_t again = 0;
    ASSERT_EQ(ziRU_StartTCPServer(&again, countingReceive, 0, kDevicePort), ZIRU_TRUE);
    EXPECT_EQ(again, server_id_) << "the same listener";

    // The open link feeds whichever receive function was given last.
    ASSERT_TRUE(peer->sendAll(frame::encodeFrame(makeHead(1, 1), std::string("{}"))));
    // The first frame must have been handed over before the receive function is switched back, or
    // it could reach recordFrame and be counted as the first recorded frame.
    EXPECT_TRUE(waitAltCalls(1));
    ASSERT_EQ(ziRU_StartTCPServer(&again, recordFrame, 0, kDevicePort), ZIRU_TRUE);
    ASSERT_TRUE(peer->sendAll(frame::encodeFrame(makeHead(1, 2), std::string("{}"))));
    const auto got = Recorder::get().waitFrames(1);
    ASSERT_EQ(got.size(), 1u);
    // Session 2 in first place shows that frame 1 went to countingReceive alone.
    EXPECT_EQ(got[0].head.session_id, 2u);
    // With n = 0 and no time-out the wait returns at once with what is recorded so far, so this
    // reads as "no link has closed until now".
    EXPECT_TRUE(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 0, 0ms).empty());
}

TEST_F(LifecycleTest, BusyPortMakesStartFail) {
    startLibrary();
    const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;  // as the library does, so that a closing link of an earlier test is no bar
    ::setsockopt(busy, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The test takes the real port, 8022 plus the offset, while the library is asked for the
    // nominal 8022 and maps it to the same one.
    a.sin_port = htons(realPort(kOtherPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Binding alone would not do: on Linux two sockets that both set SO_REUSEADDR may bind the
    // same port as long as neither listens.
    ASSERT_EQ(::listen(busy, 1), 0);
    uint16_t id = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ziRU_StartTCPServer(&id, recordFrame, 0, kOtherPort), ZIRU_FALSE);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The message is searched for the nominal port, the number the caller passed.
    EXPECT_NE(log.find("8022"), std::string::npos) << log;
    ::close(busy);
    // The listener that was open before stays open, and the port can be had now.
    auto peer = connectDevice();
    EXPECT_EQ(ziRU_StartTCPServer(&id, recordFrame, 0, kOtherPort), ZIRU_TRUE);
    EXPECT_NE(id, server_id_);
}

TEST_F(LifecycleTest, ExitClosesLinksOnLibraryThreadsAndInitStartsAfresh) {
    startLibrary();
    auto a = connectDevice();
    auto b = connectDevice();
    ASSERT_EQ(ziRU_Exit(), ZIRU_TRUE);
    // Both close notices came before ziRU_Exit returned, on the library's threads.
    const auto closed = Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 0, 0ms);
    // The wait above had a time-out of zero, so notices that came after ziRU_Exit returned would
    // be missing here. The assertion also guards the use of closed[0] below.
    ASSERT_EQ(closed.size(), 2u);
    for (const auto& n : closed) EXPECT_NE(n.thread, std::this_thread::get_id());
    EXPECT_TRUE(a->waitClosed());
    EXPECT_TRUE(b->waitClosed());

    const ZIRU_HEAD_Para head = makeHead(1, 1);
    // After the stop neither way of addressing a link works: not by address and port, nor by the
    // id that a link had while it was open.
    EXPECT_EQ(ziRU_TcpSendBy_IPPORT("127.0.0.1", kDevicePort, &head, 0, 0, nullptr, 0), ZIRU_FALSE);
    EXPECT_EQ(ziRU_SendBySocketId(closed[0].socket_id, &head, 0, 0, nullptr), ZIRU_FALSE);
    uint16_t id = 0;
    EXPECT_EQ(ziRU_StartTCPServer(&id, recordFrame, 0, kOtherPort), ZIRU_FALSE) << "not running";
    EXPECT_EQ(ziRU_Exit(), ZIRU_TRUE) << "stopping a stopped library";

    // Afresh: the same port again, and the notify function is still registered.
    Recorder::get().reset();
    // No notify function is passed again, yet connectDevice below waits for the library to report
    // the link, so it depends on the earlier registration.
    ASSERT_EQ(ziRU_Init(0, 16, 32, 0, nullptr, nullptr, nullptr, nullptr), ZIRU_TRUE);
    ASSERT_EQ(ziRU_StartTCPServer(&id, recordFrame, 0, kDevicePort), ZIRU_TRUE);
    auto c = connectDevice();
    ASSERT_TRUE(c->sendAll(frame::encodeFrame(makeHead(5, 5), std::string("{}"))));
    EXPECT_EQ(Recorder::get().waitFrames(1).size(), 1u);
    // A link is addressed by the peer's IP and the nominal port it connected to, not by the peer's
    // own ephemeral port.
    EXPECT_EQ(ziRU_TcpSendBy_IPPORT("127.0.0.1", kDevicePort, &head, 0, 0, nullptr, 0), ZIRU_TRUE);
    EXPECT_TRUE(c->readFrame());
}

TEST_F(LifecycleTest, MalformedSettingMakesInitFailAndStartsNothing) {
    // Both ways to be wrong are covered: text that is no number, and numbers out of range, such as
    // 70000, which does not fit the 16 bits of a port, or a negative count.
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"ZIRU_PORT_OFFSET", "abc"},
        {"ZIRU_PORT_OFFSET", "70000"},
        {"ZIRU_FRAME_TIMEOUT", "soon"},
        {"ZIRU_MAX_LINKS", "-5"},
    };
    for (const auto& c : cases) {
        // One bad setting at a time: it is removed at the end of the round, so the next failure
        // can only come from the next case, and startLibrary after the loop finds none left.
        setEnv(c.name, c.value);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ziRU_Init(0, 16, 32, 0, nullptr, nullptr, nullptr, nullptr), ZIRU_FALSE)
            << c.name << "=" << c.value;
        const std::string log = ::testing::internal::GetCapturedStderr();
        // For the first case the text looked for is: ZIRU_PORT_OFFSET="abc" is not valid:
        // expected.
        EXPECT_NE(log.find(std::string(c.name) + "=\"" + c.value + "\" is not valid: expected"),
                  std::string::npos)
            << log;
        uint16_t id = 0;
        EXPECT_EQ(ziRU_StartTCPServer(&id, recordFrame, 0, kDevicePort), ZIRU_FALSE)
            << "not running";
        ::unsetenv(c.name);
    }
    startLibrary();  // well-formed again: it starts
}

TEST_F(LifecycleTest, ExitFromLibraryThreadRefusesInsteadOfDeadlocking) {
    std::promise<int> result;
    std::atomic<bool> once{false};
    // Declared after result and once, which the hook uses, so that it is destroyed first and no
    // call can touch them once they are gone.
    const OnFrameScope on_frame([&](const Received&) {
        // The hook runs on the receive path, hence on a library thread, which a stop would have to
        // wait for. The flag lets just the first frame set the promise, since a second set_value
        // would throw.
        if (!once.exchange(true)) result.set_value(ziRU_Exit());
    });
    startLibrary();
    auto peer = connectDevice();
    ASSERT_TRUE(peer->sendAll(frame::encodeFrame(makeHead(1, 1), std::string("{}"))));
    // The hook may already have answered by now; the promise keeps the value until the future is
    // taken.
    auto answer = result.get_future();
    ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(answer.get(), ZIRU_FALSE);
    // Still running.
    const ZIRU_HEAD_Para head = makeHead(1, 2);
    EXPECT_EQ(ziRU_TcpSendBy_IPPORT("127.0.0.1", kDevicePort, &head, 0, 0, nullptr, 0), ZIRU_TRUE);
    EXPECT_TRUE(peer->readFrame());
}

TEST_F(LifecycleTest, OpenAndCloseNoticesCarryTheLinksValues) {
    startLibrary();
    auto peer = connectDevice("127.0.0.5");
    peer->close();
    const auto closed = Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1);
    // No waiting is needed here: connectDevice returned only after the link was reported open.
    const auto opened = Recorder::get().waitNotices(ZIRU_CONN_OPENED, 1, 0ms);
    ASSERT_EQ(closed.size(), 1u);
    ASSERT_EQ(opened.size(), 1u);
    for (const Notice* n : {&opened[0], &closed[0]}) {
        EXPECT_EQ(n->type, ZIRU_CONN_TYPE_TCP);
        EXPECT_EQ(n->ip, "127.0.0.5");
        EXPECT_EQ(n->port, 8021);
        EXPECT_NE(n->socket_id, 0);
        // Links and listeners must not share an id, and 0 is not used for a link.
        EXPECT_NE(n->socket_id, server_id_);
    }
    EXPECT_EQ(opened[0].socket_id, closed[0].socket_id);
    // Taken without a status filter, to compare the order of the two kinds of notice.
    const auto all = Recorder::get().notices();
    EXPECT_EQ(all.front().status, ZIRU_CONN_OPENED) << "opened comes first";
}

}  // namespace
}  // namespace linktest
