// _vscprintf measures what vsnprintf will write and leaves the arguments usable.
#include "log4/log4_api.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// A negative length leaves the text empty, as nothing is formatted then.
struct Measured {
    int length;
    std::string text;  // formatted afterwards from the same argument list
};

// Passes the same args to both calls without restarting the list, so the text comes out right only
// if _vscprintf leaves args unread. The format attribute lets the compiler check the arguments of
// each call.
__attribute__((format(printf, 1, 2))) Measured measure(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Measured out{_vscprintf(format, args), {}};
    if (out.length >= 0) {
        // One byte more for the terminating null that vsnprintf writes, cut off again afterwards:
        // "[a.cpp:42:Init]ok" needs 17 characters, so the buffer has 18.
        out.text.resize(static_cast<std::size_t>(out.length) + 1);
        std::vsnprintf(out.text.data(), out.text.size(), format, args);
        out.text.resize(static_cast<std::size_t>(out.length));
    }
    va_end(args);
    return out;
}

TEST(Log4Vscprintf, CountsTheCharactersTheTextNeeds) {
    // With the "!" after it the result is 5001 characters, which shows that the count is not
    // capped at a small buffer.
    const std::string long_text(5000, 'x');
    struct Case {
        Measured measured;
        std::string expected;
    };
    const Case cases[] = {
        {measure("%s", ""), ""},
        {measure("[%s:%d:%s]%s", "a.cpp", 42, "Init", "ok"), "[a.cpp:42:Init]ok"},
        {measure("%s", "\xE4\xB8\x96\xE7\x95\x8C"),
         "\xE4\xB8\x96\xE7\x95\x8C"},  // bytes, not characters
        {measure("%05.1f|%-4d|%x", 3.14159, 7, 255u), "003.1|7   |ff"},
        {measure("%s!", long_text.c_str()), long_text + "!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.measured.length, static_cast<int>(c.expected.size()));
        EXPECT_EQ(c.measured.text, c.expected);
    }
}

TEST(Log4Vscprintf, NullFormatIsNegative) {
    // Zeroed and never started with va_start, so it holds no arguments to read: the negative
    // result has to come from the null format.
    va_list none{};
    EXPECT_LT(_vscprintf(nullptr, none), 0);
}

}  // namespace
