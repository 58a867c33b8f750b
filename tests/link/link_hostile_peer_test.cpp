// Peers that would make the library hold what they like: unfinished frames,
// the shared budget of unfinished bytes, floods of links, and memory.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "link_harness.h"

namespace linktest {
namespace {

using HostilePeerTest = LinkTest;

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

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long kib = 0;
        if (key == "VmRSS:" && status >> kib) return kib;
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

TEST_F(HostilePeerTest, FrameNotFinishedInTimeClosesItsLinkButSlowFramesThatFinishDoNot) {
    setEnv("ZIRU_FRAME_TIMEOUT", "1");
    startLibrary();
    const uint64_t timed_out_before = counters().frames_timed_out;
    auto slow = connectDevice();
    auto half = connectDevice();
    const uint16_t half_id = newestLinkId();

    ::testing::internal::CaptureStderr();
    const auto first = frame::encodeFrame(makeHead(2112, 1), std::string(100, 'a'));
    ASSERT_TRUE(half->sendAll(first.data(), 60));
    // Two frames in a row on the other link, each taking 0.7 s of the 1 s.
    for (uint32_t session = 1; session <= 2; ++session) {
        const auto f = frame::encodeFrame(makeHead(2112, session), std::string(100, 's'));
        ASSERT_TRUE(slow->sendAll(f.data(), 50));
        std::this_thread::sleep_for(700ms);  // the peer's pace, not a wait for the library
        ASSERT_TRUE(slow->sendAll(f.data() + 50, f.size() - 50));
    }
    const auto closed = Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].socket_id, half_id);
    EXPECT_TRUE(half->waitClosed());
    EXPECT_NE(log.find("not finished within 1 s"), std::string::npos) << log;
    EXPECT_EQ(counters().frames_timed_out, timed_out_before + 1);

    const auto got = Recorder::get().waitFrames(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].head.session_id, 2u);
    EXPECT_EQ(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 2, 0ms).size(), 1u) << "slow stays";
}

TEST_F(HostilePeerTest, FullUnfinishedBudgetStopsReadingUntilItFrees) {
    setEnv("ZIRU_MAX_UNFINISHED", "65536");
    setEnv("ZIRU_FRAME_TIMEOUT", "1");
    startLibrary();
    auto hog = connectDevice();
    const uint16_t hog_id = newestLinkId();
    auto polite = connectDevice();
    // The hog's frame takes the whole budget and can never finish.
    auto bytes = preamble(200000);
    bytes.resize(bytes.size() + 100000, 'h');
    ASSERT_TRUE(hog->sendAll(bytes));
    std::this_thread::sleep_for(100ms);  // let the hog's bytes be read first
    ASSERT_TRUE(polite->sendAll(frame::encodeFrame(makeHead(2112, 7), std::string("{}"))));
    EXPECT_TRUE(Recorder::get().waitFrames(1, 300ms).empty()) << "held back, not read";

    // The deadline closes the hog, which frees the budget: the polite frame
    // arrives, nothing lost.
    ::testing::internal::CaptureStderr();
    const auto closed = Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].socket_id, hog_id);
    const auto got = Recorder::get().waitFrames(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].head.session_id, 7u);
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
    constexpr long kBoundKiB = 8 * 1024;      // the announced lengths would be 320 MiB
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

TEST_F(HostilePeerTest, StartRaisesTheSoftDescriptorLimitToTheHardOne) {
    startLibrary();
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    EXPECT_EQ(lim.rlim_cur, lim.rlim_max);
}

}  // namespace
}  // namespace linktest
