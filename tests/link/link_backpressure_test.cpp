// Backpressure: a receive function that pauses its link, and resumes it later
// from another thread, sees every frame once and in order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "link_harness.h"

namespace linktest {
namespace {

using BackpressureTest = LinkTest;

// Puts the same number in the header's session id and in the body, so a receiver can check both
// parts of a frame independently. `numberedFrames(51, 10)` yields 51 to 60.
std::vector<uint8_t> numberedFrames(uint32_t first, uint32_t count) {
    std::vector<uint8_t> stream;
    for (uint32_t i = first; i < first + count; ++i) {
        const std::string body = "{\"n\":" + std::to_string(i) + "}";
        frame::appendFrame(stream, makeHead(2112, i), body.data(), body.size());
    }
    return stream;
}

// Waits, bounded, until pred holds.
template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // Checked only after the predicate has failed, so the predicate runs at least once even
        // with a zero timeout.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Expects numbering from 1, so index 0 holds session id 1. A failed ASSERT leaves only this
// helper, not the calling test; the size check first keeps the indexing in range.
void expectInOrder(const std::vector<Received>& got, uint32_t count) {
    ASSERT_EQ(got.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(got[i].head.session_id, i + 1) << "frame " << i;
        ASSERT_EQ(got[i].body, "{\"n\":" + std::to_string(i + 1) + "}");
        ASSERT_TRUE(got[i].nul_terminated);
    }
}

TEST_F(BackpressureTest, PausedLinkDeliversNothingUntilResumedThenTheRestInOrder) {
    std::atomic<uint16_t> paused_link{0};
    std::atomic<int> pause_result{-1};
    const OnFrameScope on_frame([&](const Received& r) {
        if (r.head.session_id == 3) {
            // The result is stored before the link id. The test waits for the id to become
            // nonzero, so by then the result is there to read.
            pause_result = ziRU_PauseLink(r.socket_id);
            paused_link = r.socket_id;
        }
    });
    startLibrary();
    auto peer = connectDevice();
    ASSERT_TRUE(peer->sendAll(numberedFrames(1, 50)));  // one write
    ASSERT_TRUE(waitUntil([&] { return paused_link.load() != 0; }));
    EXPECT_EQ(pause_result.load(), ZIRU_TRUE);
    // More bytes behind the held ones must wait too.
    ASSERT_TRUE(peer->sendAll(numberedFrames(51, 10)));
    // Asks for a fourth frame and expects the wait to time out with three. Frame 3 itself counts,
    // because the recorder stores a frame after its hook has returned.
    EXPECT_EQ(Recorder::get().waitFrames(4, 300ms).size(), 3u) << "nothing after the pause";

    // The link still sends while paused.
    const ZIRU_HEAD_Para head = makeHead(1, 77);
    EXPECT_EQ(ziRU_SendByLinkId(paused_link, &head, 0, nullptr), ZIRU_TRUE);
    EXPECT_TRUE(peer->readFrame());

    std::thread other([&] { EXPECT_EQ(ziRU_ResumeLink(paused_link), ZIRU_TRUE); });
    other.join();
    expectInOrder(Recorder::get().waitFrames(60), 60);
    // A count of 0 makes this an immediate look at the notices so far: pausing and resuming must
    // not have closed the link.
    EXPECT_TRUE(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 0, 0ms).empty());
}

TEST_F(BackpressureTest, PauseAfterEveryFrameKeepsOrderAcrossHeldAndFreshBytes) {
    // Each frame pauses its link; a thread resumes it. Held bytes, bytes read
    // after the resume and frames split across reads all come out in order.
    constexpr uint32_t kFrames = 400;
    std::atomic<uint16_t> to_resume{0};
    std::atomic<int> pauses{0};
    const OnFrameScope on_frame([&](const Received& r) {
        // Pause first, publish the id second. The other way round, the resumer could resume a link
        // not yet paused, which does nothing, and the pause that follows would never be lifted.
        if (ziRU_PauseLink(r.socket_id) == ZIRU_TRUE) ++pauses;
        to_resume = r.socket_id;
    });
    startLibrary();
    auto peer = connectDevice();
    std::atomic<bool> done{false};
    std::thread resumer([&] {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            // The exchange takes each published id once, so one pause is answered by one resume.
            const uint16_t id = to_resume.exchange(0);
            if (id != 0) ziRU_ResumeLink(id);
            std::this_thread::yield();
        }
    });
    const auto stream = numberedFrames(1, kFrames);
    // Frames are 35 to 37 bytes long, so 1000-byte chunks cut through them: the first chunk ends
    // one byte into frame 29.
    for (std::size_t off = 0; off < stream.size(); off += 1000) {
        ASSERT_TRUE(
            peer->sendAll(stream.data() + off, std::min<std::size_t>(1000, stream.size() - off)));
    }
    const auto got = Recorder::get().waitFrames(kFrames);
    done = true;
    resumer.join();
    expectInOrder(got, kFrames);
    // Every pause must have succeeded. The count is complete here because the hook finishes before
    // its frame becomes visible to waitFrames.
    EXPECT_EQ(pauses.load(), static_cast<int>(kFrames));
}

TEST_F(BackpressureTest, PauseOutsideItsReceiveCallAndResumeOfUnpausedLinkDoNothing) {
    startLibrary();
    auto peer = connectDevice();
    const uint16_t id = newestLinkId();
    EXPECT_EQ(ziRU_PauseLink(id), ZIRU_FALSE) << "not inside the link's receive call";
    EXPECT_EQ(ziRU_ResumeLink(id), ZIRU_TRUE) << "not paused: nothing happens";
    EXPECT_EQ(ziRU_ResumeLink(static_cast<uint16_t>(id + 100)), ZIRU_FALSE) << "no such link";
    // Shows that the refused pause left no trace: all five frames still arrive.
    ASSERT_TRUE(peer->sendAll(numberedFrames(1, 5)));
    expectInOrder(Recorder::get().waitFrames(5), 5);
}

TEST_F(BackpressureTest, PausedLinkStillClosesOnExit) {
    const OnFrameScope on_frame([](const Received& r) { ziRU_PauseLink(r.socket_id); });
    startLibrary();
    auto peer = connectDevice();
    ASSERT_TRUE(peer->sendAll(numberedFrames(1, 5)));
    ASSERT_EQ(Recorder::get().waitFrames(1).size(), 1u);
    // Waits for a second frame that must not come, since nothing resumes the link.
    ASSERT_EQ(Recorder::get().waitFrames(2, 100ms).size(), 1u);
    ASSERT_EQ(ziRU_Exit(), ZIRU_TRUE);
    // With no time to wait, the close notice must already be recorded when ziRU_Exit returns. The
    // four held frames are dropped, not delivered during shutdown.
    EXPECT_EQ(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1, 0ms).size(), 1u);
    EXPECT_EQ(Recorder::get().frames().size(), 1u);
    EXPECT_TRUE(peer->waitClosed());
}

}  // namespace
}  // namespace linktest
