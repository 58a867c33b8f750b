// White-box tests of the log library's queue and line decoration: lines in
// the order they were claimed, whole across the ring's end and from the
// heap, and the decoration spdlog's pattern would write.
#include <gtest/gtest.h>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "line_formatter.h"
#include "line_ring.h"

namespace log4::detail {
namespace {

// Returns false when the ring has no room, leaving a retry to the caller. The callback receives
// the place for the text and must fill exactly text.size() bytes.
bool put(LineRing& ring, const std::string& text, uint64_t thread = 0) {
    LineMeta meta;
    meta.thread = thread;
    return ring.tryPut(meta, text.size(),
                       [&](char* out) { std::memcpy(out, text.data(), text.size()); });
}

std::vector<std::string> take(LineRing& ring) {
    std::vector<std::string> lines;
    // The views are copied into strings before release gives the room back to the writers, who may
    // then overwrite it.
    ring.read([&](const LineMeta&, std::string_view text) { lines.emplace_back(text); });
    ring.release();
    return lines;
}

TEST(LineRing, LinesComeWholeAndInOrderAcrossTheEndAndFromTheHeap) {
    LineRing ring(4096);  // texts of 256 bytes and more go to the heap
    const std::string heap_line(3000, 'h');
    for (int lap = 0; lap < 20; ++lap) {  // many times round the ring
        SCOPED_TRACE(lap);
        std::vector<std::string> expected;
        // The filler grows with lap and index, so lines begin at shifting offsets and meet the
        // ring's end differently. The longest, at lap 19 and i 4, has 9 + 185 = 194 bytes and so
        // stays below the heap limit.
        for (int i = 0; i < 5; ++i) {
            expected.push_back("line " + std::to_string(lap) + "." + std::to_string(i) +
                               std::string(static_cast<std::size_t>(lap * 7 + i * 13), 'x'));
            ASSERT_TRUE(put(ring, expected.back()));
        }
        expected.push_back(heap_line);
        ASSERT_TRUE(put(ring, heap_line));
        EXPECT_EQ(take(ring), expected);
        // Equal positions mean that the reader has passed everything claimed, with nothing left
        // pending.
        EXPECT_EQ(ring.readUpTo(), ring.claimed());
    }
}

TEST(LineRing, AFullRingRefusesUntilTheReaderGivesRoomBack) {
    LineRing ring(4096);
    const std::string line(100, 'f');
    int put_lines = 0;
    while (put(ring, line)) ++put_lines;
    // 40 + 100 = 140 bytes round up to three 64-byte units, 192. The ring takes 21 such lines, and
    // the 64 bytes left over are too few for another.
    EXPECT_EQ(put_lines, 4096 / 192);  // 40-byte header and text, on 64-byte lines
    EXPECT_TRUE(ring.filling());
    EXPECT_EQ(take(ring).size(), static_cast<std::size_t>(put_lines));
    EXPECT_FALSE(ring.filling());
    EXPECT_TRUE(put(ring, line));
}

TEST(LineRing, ConcurrentWritersKeepTheirOwnOrder) {
    // 120000 lines of at least 64 bytes each go more than a hundred times round this ring, so
    // writers also run into a full one and have to retry.
    LineRing ring(1u << 16);
    constexpr int kWriters = 6;
    constexpr int kLines = 20000;
    std::atomic<int> running{kWriters};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int n = 0; n < kLines; ++n) {
                // The length follows from the number, so the reader can work out what to expect:
                // 95 is written as "95" and five 'p's.
                const std::string text =
                    std::to_string(n) + std::string(static_cast<std::size_t>(n % 90), 'p');
                while (!put(ring, text, static_cast<uint64_t>(w))) std::this_thread::yield();
            }
            // Comes after the writer's last put, so a count of 0 means that no more lines will be
            // claimed.
            --running;
        });
    }
    std::vector<int> next(kWriters, 0);
    // A plain bool and a plain vector are enough, because check runs only on the reading thread.
    bool whole = true;
    auto check = [&](const LineMeta& meta, std::string_view text) {
        // stoi stops at the first 'p'. A line that is torn or out of turn gives a wrong number or
        // a length that doesn't fit it.
        const int n = std::stoi(std::string(text));
        whole = whole && n == next[meta.thread] &&
                text.size() == std::to_string(n).size() + static_cast<std::size_t>(n % 90);
        ++next[meta.thread];
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The writers are looked at first: once none is running, claimed() no longer moves, and
    // catching up with it means that the ring is drained.
    while ((running.load() > 0 || ring.readUpTo() != ring.claimed()) &&
           std::chrono::steady_clock::now() < deadline) {
        ring.read(check);
        ring.release();
    }
    for (std::thread& t : writers) t.join();
    ring.read(check);
    EXPECT_TRUE(whole);
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[static_cast<std::size_t>(w)], kLines);
}

TEST(LineFormatter, WritesWhatSpdlogsPatternWrites) {
    spdlog::pattern_formatter pattern(kLinePattern);
    // One formatter handles all the cases in turn, so anything it wrongly kept from an earlier
    // line's time would differ from the pattern's output.
    LineFormatter formatter;
    const auto start = spdlog::log_clock::now();
    const struct {
        std::chrono::milliseconds after;
        spdlog::level::level_enum level;
        std::size_t thread;
    } cases[] = {
        {std::chrono::milliseconds(0), spdlog::level::info, 1},
        {std::chrono::milliseconds(7), spdlog::level::debug, 4242},     // the same second
        {std::chrono::milliseconds(1003), spdlog::level::err, 999999},  // the next one
        {std::chrono::hours(30), spdlog::level::info, 7},               // another day
    };
    for (const auto& c : cases) {
        spdlog::details::log_msg msg(start + c.after, spdlog::source_loc{}, "log4", c.level,
                                     "[VIVavevadaZID] text 粤B");
        // Replaces the id set by the constructor, so that ids from one to six digits are compared.
        msg.thread_id = c.thread;
        spdlog::memory_buf_t by_pattern;
        spdlog::memory_buf_t by_hand;
        pattern.format(msg, by_pattern);
        formatter.format(msg, by_hand);
        EXPECT_EQ(fmt::to_string(by_hand), fmt::to_string(by_pattern));
    }
}

}  // namespace
}  // namespace log4::detail
