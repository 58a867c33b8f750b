// Log lines formatted by hand: the same text as vsnprintf for every format,
// the hand-written conversions and those left to the library alike.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/line_format.h"
#include "common/utf8_text.h"

namespace {

#define SDK_TEST_PRINTF __attribute__((format(printf, 1, 2)))

// Declared apart from its definition because GCC does not accept an attribute after the parameter
// list of a definition. With it, the compiler checks the arguments of each call against a literal
// format.
std::string byHand(const char* format, ...) SDK_TEST_PRINTF;
std::string byHand(const char* format, ...) {
    LineText out;
    // Text already in the line must survive, so formatting has to append. library() puts the same
    // prefix before its result.
    out.append("kept:", 5);
    va_list args;
    va_start(args, format);
    EXPECT_TRUE(appendFormatted(out, format, args));
    va_end(args);
    // The view points into out, which ends with this function, so the text is copied.
    return std::string(out.view());
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename... Args>
std::string library(const char* format, Args... args) {
    // The first call only measures the text. The second is given one byte more for the terminating
    // NUL, which falls on the string's own terminator.
    std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, format, args...)), ' ');
    std::snprintf(&text[0], text.size() + 1, format, args...);
    return "kept:" + text;
}
#pragma GCC diagnostic pop

#define EXPECT_LIKE_VSNPRINTF(...) EXPECT_EQ(byHand(__VA_ARGS__), library(__VA_ARGS__))

TEST(LineFormat, WritesWhatVsnprintfWrites) {
    const char* volatile no_text = nullptr;  // hidden from the format checks
    // Written by hand.
    EXPECT_LIKE_VSNPRINTF("[%s:%d:%s]status_callback_->deviceId=%s, session_id=%u---end\n%s",
                          "src/a.cpp", 15, "HandleStatus", "1001", 7u, "状态回调：{}");
    EXPECT_LIKE_VSNPRINTF("no conversion at all");
    EXPECT_LIKE_VSNPRINTF("%s|%s", "", no_text);
    // INT_MIN has no positive counterpart in an int, so digits cannot be produced by simply
    // negating the value; LONG_MIN and LLONG_MIN below test the same for wider types.
    EXPECT_LIKE_VSNPRINTF("%d %d %i %d", INT_MIN, INT_MAX, -1, 0);
    EXPECT_LIKE_VSNPRINTF("%u %x %X", UINT_MAX, 0xBEEFu, 0xBEEFu);
    EXPECT_LIKE_VSNPRINTF("%ld %lu %lld %llu", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX);
    EXPECT_LIKE_VSNPRINTF("%zu %zd %jd %td", SIZE_MAX, static_cast<ptrdiff_t>(-5),
                          static_cast<intmax_t>(INTMAX_MIN), static_cast<ptrdiff_t>(-9));
    // The arguments arrive as int and must be cut to the named size: 200 prints as -56, 300 as 44,
    // and 70000 as 4464 both times.
    EXPECT_LIKE_VSNPRINTF("%hhd %hhu %hd %hu", 200, 300, 70000, 70000);
    EXPECT_LIKE_VSNPRINTF("100%% %c%c", 'o', 'k');
    // Left to the library: flags, widths, precisions, other conversions.
    EXPECT_LIKE_VSNPRINTF("%02x:%02x:%04x", 5u, 0xABu, 0x1u);
    EXPECT_LIKE_VSNPRINTF("[%5d] [%-5s] [%.2s] [%+d]", 42, "ab", "abcdef", 3);
    EXPECT_LIKE_VSNPRINTF("%f %g %e", 1.5, 0.25, 1e10);
    // A conversion written by hand comes before one left to the library, so the change from one to
    // the other must neither lose nor repeat the first text.
    EXPECT_LIKE_VSNPRINTF("%s then %#x", "text", 255u);
}

TEST(LineFormat, ARefusedFormatLeavesTheTextAsItWas) {
    LineText out;
    out.append("kept", 4);
    auto refuse = [&out](const char* format, ...) {
        va_list args;
        va_start(args, format);
        const bool formatted = appendFormatted(out, format, args);
        va_end(args);
        return formatted;
    };
    // The words before the lone % may already have been written when the format is refused; they
    // have to be taken back so that only "kept" remains.
    EXPECT_FALSE(refuse("a lone %"));
    EXPECT_EQ(out.view(), "kept");
}

TEST(LineFormat, LongTextsAndArgumentsAfterAFallback) {
    const std::string long_text(5000, 'y');
    EXPECT_LIKE_VSNPRINTF("%s%d", long_text.c_str(), 9);
    // The fallback has to consume its double argument correctly, or the last %s would read the
    // wrong one. The number comes out as 0003.142.
    EXPECT_LIKE_VSNPRINTF("%s %08.3f %s", long_text.c_str(), 3.14159, "end");
}

std::string cached(FormatCache& cache, bool& utf8, const char* format, ...) {
    LineText out;
    out.append("kept:", 5);
    va_list args;
    va_start(args, format);
    EXPECT_TRUE(appendFormatted(out, format, args, &cache, &utf8));
    va_end(args);
    return std::string(out.view());
}

// A thread's cache gives the same text as a first parse, for the site it
// saw last or another, and knows a reused buffer from the format it cached.
TEST(LineFormat, TheCacheWritesTheSameTextForEverySiteAndFormat) {
    FormatCache cache;
    bool utf8 = false;
    // One pointer serves all rounds, so later calls can be answered from the cache instead of
    // parsing the format again.
    const char* format = "[%s:%d:%s]设备=%s, session_id=%u---end\n%s";
    for (int round = 0; round < 3; ++round) {
        // File and line stay the same and only the function name changes, so a cache that compared
        // less than the whole site would print the earlier name.
        for (const char* function : {"HandleStatus", "HandleCharge"}) {
            EXPECT_EQ(cached(cache, utf8, format, "src/a.cpp", 15, function, "1001", 7u, "{}"),
                      library(format, "src/a.cpp", 15, function, "1001", 7u, "{}"));
            EXPECT_TRUE(utf8);
        }
        // The line number grows with each round, which makes this a new site for a known format
        // every time.
        EXPECT_EQ(cached(cache, utf8, format, "src/b.cpp", 16 + round, "f", "\xff", 1u, "x"),
                  library(format, "src/b.cpp", 16 + round, "f", "\xff", 1u, "x"));
        EXPECT_FALSE(utf8) << "a device's byte that is not UTF-8";
    }
    EXPECT_EQ(cached(cache, utf8, "[%s:%d:%s]", "f", 1, "g"), "kept:[f:1:g]");
    EXPECT_EQ(cached(cache, utf8, "[%s:%d:%s] %02x", "f", 1, "g", 5u), "kept:[f:1:g] 05");
    // False means that the text is not known to be valid UTF-8, not that it is invalid: this line
    // is plain ASCII.
    EXPECT_FALSE(utf8) << "vsnprintf's text is not checked";
    const std::string long_site(300, 'p');
    EXPECT_EQ(cached(cache, utf8, "[%s:%d:%s]end", long_site.c_str(), 2, "h"),
              "kept:[" + long_site + ":2:h]end");
    // Both formats lie at the same address. A cache that recognised formats by pointer alone would
    // print "first 9" for the second one too.
    char reused[32];
    for (const char* text : {"first %s", "second: %s"}) {
        std::snprintf(reused, sizeof reused, "%s", text);
        EXPECT_EQ(cached(cache, utf8, reused, "9"),
                  text[0] == 'f' ? "kept:first 9" : "kept:second: 9");
    }
}

// A line packed on one thread and rendered on another (each with a cache of
// its own) reads as the line formatted at once.
std::string packedAndRendered(const char* format, ...) {
    // Static, so entries from earlier calls are still there for later ones. Two separate caches
    // ensure that rendering does not depend on what packing has stored in its own.
    static FormatCache packer;
    static FormatCache renderer;
    LineText packed;
    va_list args;
    va_start(args, format);
    const bool was_packed = packFormatted(packed, format, args, packer);
    va_end(args);
    EXPECT_TRUE(was_packed) << format;
    LineText out;
    out.append("kept:", 5);
    const char* at = packed.view().data();
    bool utf8 = false;
    EXPECT_TRUE(renderPacked(out, at, at + packed.size(), renderer, utf8));
    // Rendering moves at forward and must consume exactly the bytes that were packed, no more and
    // no fewer.
    EXPECT_EQ(at, packed.view().data() + packed.size());
    return std::string(out.view());
}

TEST(LineFormat, PackedLinesRenderAsTheyFormat) {
    const char* volatile no_text = nullptr;
    // The second round repeats the format with another function name, so both caches meet a known
    // format at a new site.
    for (int site = 0; site < 2; ++site) {
        const char* function = site == 0 ? "HandleStatus" : "HandleCharge";
        EXPECT_EQ(packedAndRendered("[%s:%d:%s]deviceId=%s, session_id=%u---end\n%s", "f.cpp", 15,
                                    function, "1001", 7u, "状态"),
                  library("[%s:%d:%s]deviceId=%s, session_id=%u---end\n%s", "f.cpp", 15, function,
                          "1001", 7u, "状态"));
    }
    EXPECT_EQ(packedAndRendered("%s|%s|%c|%%", "", no_text, 'x'),
              library("%s|%s|%c|%%", "", no_text, 'x'));
    EXPECT_EQ(packedAndRendered("%d %u %ld %llu %zu %hhd %x %X", INT_MIN, UINT_MAX, LONG_MIN,
                                ULLONG_MAX, SIZE_MAX, 200, 0xBEEFu, 0xBEEFu),
              library("%d %u %ld %llu %zu %hhd %x %X", INT_MIN, UINT_MAX, LONG_MIN, ULLONG_MAX,
                      SIZE_MAX, 200, 0xBEEFu, 0xBEEFu));
    // What vsnprintf formats is not packed.
    FormatCache cache;
    LineText packed;
    auto pack = [&](const char* format, ...) {
        va_list args;
        va_start(args, format);
        const bool was_packed = packFormatted(packed, format, args, cache);
        va_end(args);
        return was_packed;
    };
    EXPECT_FALSE(pack("%02x", 5u));
    // A refusal must leave the buffer untouched, so that no half-packed line remains in it.
    EXPECT_TRUE(packed.empty());
}

// The eight-byte steps over ASCII find an invalid byte wherever it sits.
TEST(LineFormat, Utf8PrefixAtEveryOffset) {
    // Forty bytes are five words of eight, so the invalid byte visits each place within a word as
    // well as the first and last word.
    for (std::size_t at = 0; at < 40; ++at) {
        SCOPED_TRACE(at);
        std::string text(40, 'a');
        EXPECT_EQ(validUtf8Prefix(text), text.size());
        // 0xff does not occur anywhere in UTF-8, so the valid prefix must end right before it.
        text[at] = '\xff';
        EXPECT_EQ(validUtf8Prefix(text), at);
        // The three bytes replace one, giving 42 in all. At offset 6 they take up bytes 6, 7 and 8
        // and so cross the first word's edge.
        text.replace(at, 1, "粤");  // valid three bytes across a word's edge
        EXPECT_EQ(validUtf8Prefix(text), text.size());
    }
}

}  // namespace
