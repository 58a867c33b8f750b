// Peers that would make the library hold what they like: unfinished frames,
// the shared budget of unfinished bytes, floods of links, and memory.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/process_memory.h"
#include "link_harness.h"

namespace linktest {
namespace {

using HostilePeerTest = LinkTest;

// Sanitizers add shadow memory and red zones to every byte the library holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

ZIRU_Counters counters() {
    ZIRU_Counters c{};
    EXPECT_EQ(ziRU_GetCounters(&c), ZIRU_TRUE);
    return c;
}

// The first bytes of a frame whose body is announced as body_len.
std::vector<uint8_t> preamble(uint32_t body_len, uint32_t session = 1) {
    std::vector<uint8_t> p(frame::kPreambleSize);
    frame::encodePreamble(makeHead(2112, session), body_len, p.data());
    return p;
}

using common::residentKiB;

TEST_F(HostilePeerTest, FrameNotFinishedInTimeClosesItsLinkButSlowFramesThatFinishDoNot) {
    setEnv("ZIRU_FRAME_TIMEOUT", "2");
    startLibrary();
    const uint64_t timed_out_before = counters().frames_timed_out;
    auto slow = connectDevice();
    auto half = connectDevice();
    const uint16_t half_id = newestLinkId();

    ::testing::internal::CaptureStderr();
    const auto first = frame::encodeFrame(makeHead(2112, 1), std::string(100, 'a'));
    ASSERT_TRUE(half->sendAll(first.data(), 60));
    // Two frames in a row on the other link, each taking 1.2 s of the 2 s: the
    // check made for the first finds the second begun and not yet late.
    for (uint32_t session = 1; session <= 2; ++session) {
        const auto f = frame::encodeFrame(makeHead(2112, session), std::string(100, 's'));
        ASSERT_TRUE(slow->sendAll(f.data(), 50));
        std::this_thread::sleep_for(1200ms);  // the peer's pace, not a wait for the library
        ASSERT_TRUE(slow->sendAll(f.data() + 50, f.size() - 50));
    }
    const auto closed = Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].socket_id, half_id);
    EXPECT_TRUE(half->waitClosed());
    EXPECT_NE(log.find("not finished within 2 s"), std::string::npos) << log;
    EXPECT_EQ(counters().frames_timed_out, timed_out_before + 1);

    const auto got = Recorder::get().waitFrames(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].head.session_id, 2u);
    EXPECT_EQ(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 2, 0ms).size(), 1u) << "slow stays";
}

TEST_F(HostilePeerTest, LinksWithinTheirShareReadWhileHogsFillTheBudget) {
    setEnv("ZIRU_MAX_UNFINISHED", "65536");
    startLibrary();
    // Two peers announce big frames and send far more of them than the shared
    // budget holds; a calm peer's small frames still come in at once.
    std::vector<std::unique_ptr<Peer>> hogs;
    for (int i = 0; i < 2; ++i) {
        hogs.push_back(connectDevice());
        auto bytes = preamble(1 << 20);
        bytes.resize(bytes.size() + 300000, 'h');
        ASSERT_TRUE(hogs.back()->sendAll(bytes));
    }
    auto calm = connectDevice();
    for (uint32_t s = 1; s <= 3; ++s) {
        ASSERT_TRUE(calm->sendAll(frame::encodeFrame(makeHead(1908, s), std::string(2000, 'c'))));
    }
    const auto got = Recorder::get().waitFrames(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].head.session_id, 3u);
    EXPECT_TRUE(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 0, 0ms).empty()) << "nobody closed";
}

TEST_F(HostilePeerTest, ShareLargerThanOneReadTakesABigFrameIntact) {
    // Each link may hold 1 MiB of its own: a read still fills no more than the
    // read buffer, and a frame of several reads arrives whole.
    setEnv("ZIRU_LINK_UNFINISHED", "1048576");
    startLibrary();
    auto peer = connectDevice();
    std::string body(600000, 'b');
    for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(peer->sendAll(frame::encodeFrame(makeHead(1908, 5), body)));
    const auto got = Recorder::get().waitFrames(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].head.session_id, 5u);
    EXPECT_TRUE(got[0].body == body) << "body of " << got[0].body.size() << " bytes differs";
}

TEST_F(HostilePeerTest, FramePastItsShareWaitsUntilTheBudgetFrees) {
    setEnv("ZIRU_MAX_UNFINISHED", "65536");
    setEnv("ZIRU_FRAME_TIMEOUT", "2");
    startLibrary();
    auto hog = connectDevice();
    const uint16_t hog_id = newestLinkId();
    auto late = connectDevice();
    // The hog's first frame shows that its first read was taken; the frame
    // behind it takes its own share and the whole budget with the reads that
    // follow, and can never finish.
    auto bytes = frame::encodeFrame(makeHead(2112, 99), std::string("{}"));
    const auto big = preamble(400000);
    bytes.insert(bytes.end(), big.begin(), big.end());
    bytes.resize(bytes.size() + 200000, 'h');
    ASSERT_TRUE(hog->sendAll(bytes));
    ASSERT_EQ(Recorder::get().waitFrames(1).size(), 1u);
    // The late peer comes later: should it take a few bytes that the hog left
    // for a moment, its own frame's deadline is still well behind the hog's.
    std::this_thread::sleep_for(1000ms);
    // Longer than a link's own share: its end needs the shared budget.
    ASSERT_TRUE(late->sendAll(frame::encodeFrame(makeHead(2112, 7), std::string(100000, 'p'))));
    EXPECT_EQ(Recorder::get().waitFrames(2, 300ms).size(), 1u) << "held back, not read";

    // The deadline closes the hog, which frees the budget: the late frame
    // arrives, nothing lost.
    ::testing::internal::CaptureStderr();
    const auto closed = Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].socket_id, hog_id);
    const auto got = Recorder::get().waitFrames(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].head.session_id, 7u);
    EXPECT_EQ(got[1].body, std::string(100000, 'p'));
}

TEST_F(HostilePeerTest, LinksOverACapAreClosedAtOnceAndNeverReported) {
    setEnv("ZIRU_MAX_LINKS_PER_ADDRESS", "2");
    setEnv("ZIRU_MAX_LINKS", "4");
    startLibrary();
    const ZIRU_Counters before = counters();
    auto a1 = connectDevice("127.0.0.2");
    auto a2 = connectDevice("127.0.0.2");
    auto b1 = connectDevice("127.0.0.3");
    ::testing::internal::CaptureStderr();
    Peer over_address(realPort(kDevicePort), "127.0.0.2");
    EXPECT_TRUE(over_address.waitClosed());
    auto c1 = connectDevice("127.0.0.4");
    Peer over_total(realPort(kDevicePort), "127.0.0.5");
    EXPECT_TRUE(over_total.waitClosed());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Recorder::get().waitNotices(ZIRU_CONN_OPENED, 0, 0ms).size(), 4u);
    EXPECT_TRUE(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 0, 0ms).empty());
    // Two refusals within a second: one line, for the first.
    EXPECT_NE(log.find("new link from 127.0.0.2 to port 8021 closed at once: over the cap of links "
                       "per address (ZIRU_MAX_LINKS_PER_ADDRESS); 1 refused since the last report"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("127.0.0.5"), std::string::npos) << log;

    const ZIRU_Counters now = counters();
    EXPECT_EQ(now.links_refused, before.links_refused + 2);
    EXPECT_EQ(now.links_open, 4u);
    EXPECT_EQ(now.links_accepted, before.links_accepted + 4);

    // A closed link makes room again.
    a1->close();
    ASSERT_EQ(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1).size(), 1u);
    auto a3 = connectDevice("127.0.0.2");
    EXPECT_EQ(counters().links_open, 4u);
}

TEST_F(HostilePeerTest, MemoryStaysBoundedWhileLinksAnnounceHugeFramesAndSendLittle) {
    constexpr int kLinks = 20;
    constexpr std::size_t kSent = 64 * 1024;  // of 16 MiB announced
    // The announced lengths would be 320 MiB; the bytes sent are 1.25 MiB.
    constexpr long kBoundKiB = (kUnderSanitizer ? 40 : 8) * 1024;
    setEnv("ZIRU_FRAME_TIMEOUT", "2");
    startLibrary();
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < kLinks; ++i) peers.push_back(connectDevice());
    const long before = residentKiB();
    for (auto& p : peers) {
        auto bytes = preamble(frame::kDefaultMaxBody);
        bytes.resize(bytes.size() + kSent, 'x');
        ASSERT_TRUE(p->sendAll(bytes));
    }
    // Sample while the library holds the unfinished frames, until the
    // deadline closes them all (which shows that their bytes were taken).
    long peak = before;
    ::testing::internal::CaptureStderr();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (Recorder::get().waitNotices(ZIRU_CONN_CLOSED, kLinks, 20ms).size() <
               static_cast<std::size_t>(kLinks) &&
           std::chrono::steady_clock::now() < deadline) {
        peak = std::max(peak, residentKiB());
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, kLinks, 0ms).size(),
              static_cast<std::size_t>(kLinks));
    EXPECT_LT(peak - before, kBoundKiB) << "RSS grew by " << (peak - before) << " KiB";
}

TEST_F(HostilePeerTest, AcceptedLinksSpreadEvenlyOverTheThreadsRefusedOnesTakeNoTurn) {
    setEnv("ZIRU_MAX_LINKS_PER_ADDRESS", "5");
    startLibrary();
    std::vector<std::unique_ptr<Peer>> peers;
    const char* const sources[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14",
                                   "127.0.0.15"};
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) peers.push_back(connectDevice(sources[0]));
    {
        Peer refused(realPort(kDevicePort), sources[0]);
        EXPECT_TRUE(refused.waitClosed());
    }
    ::testing::internal::GetCapturedStderr();
    for (int s = 1; s < 5; ++s) {
        for (int i = 0; i < (s < 4 ? 5 : 4); ++i) peers.push_back(connectDevice(sources[s]));
    }
    const auto opened = Recorder::get().waitNotices(ZIRU_CONN_OPENED, 24);
    ASSERT_EQ(opened.size(), 24u);
    std::map<std::thread::id, int> per_thread;
    for (const auto& n : opened) ++per_thread[n.thread];
    ASSERT_GE(per_thread.size(), 2u);
    for (const auto& [thread, count] : per_thread) {
        EXPECT_EQ(count, 24 / static_cast<int>(per_thread.size()));
    }
}

TEST_F(HostilePeerTest, AcceptingGoesOnWhileEveryIoThreadIsBusyInAReceiveCall) {
    std::mutex m;
    std::condition_variable cv;
    int busy = 0;
    bool release = false;
    const OnFrameScope on_frame([&](const Received&) {
        std::unique_lock<std::mutex> lock(m);
        ++busy;
        cv.notify_all();
        cv.wait_for(lock, kWait, [&] { return release; });
    });
    startLibrary();
    // Four links in a row cover every I/O thread (there are 2 to 4).
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 4; ++i) peers.push_back(connectDevice());
    std::map<std::thread::id, std::size_t> first_link_of;
    const auto opened = Recorder::get().waitNotices(ZIRU_CONN_OPENED, 4);
    for (std::size_t i = 0; i < opened.size(); ++i) first_link_of.emplace(opened[i].thread, i);
    for (const auto& [thread, i] : first_link_of) {
        ASSERT_TRUE(peers[i]->sendAll(frame::encodeFrame(makeHead(1, 1), std::string("{}"))));
    }
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return busy == int(first_link_of.size()); }));
    }
    // Every I/O thread is held; new links are still accepted and admitted.
    for (int i = 0; i < 5; ++i) peers.push_back(std::make_unique<Peer>(realPort(kDevicePort)));
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (counters().links_open < 9 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(counters().links_open, 9u);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(Recorder::get().waitNotices(ZIRU_CONN_OPENED, 9).size(), 9u);
}

TEST_F(HostilePeerTest, StartRaisesTheSoftDescriptorLimitToTheHardOne) {
    startLibrary();
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    EXPECT_EQ(lim.rlim_cur, lim.rlim_max);
}

}  // namespace
}  // namespace linktest
