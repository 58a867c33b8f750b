/*
 * Turns one log record into a finished line appended to the caller's buffer. The date and time
 * text is cached in the object and rebuilt when a record falls in another second than the one
 * before; milliseconds, level, thread id and payload are added afresh for each record. That cache
 * is changed without a lock, so one instance must not format on two threads at once. A clone
 * starts with an empty cache of its own.
 */
#include "line_formatter.h"

#include <spdlog/details/fmt_helper.h>
#include <spdlog/details/os.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace log4::detail {

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    using std::chrono::milliseconds;
    const std::time_t second = spdlog::log_clock::to_time_t(msg.time);
    if (second != second_) {
        const std::tm tm = spdlog::details::os::localtime(second);
        const int n =
            std::snprintf(stamp_, sizeof stamp_, "[%d-%02d-%02d %02d:%02d:%02d.", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        // snprintf returns the length it wanted, not what it stored. A stamp such as "[2024-05-07
        // 09:03:02." takes 21 characters and fits; an error or a cut-off text gives length 0, so
        // the line goes out without its date.
        stamp_length_ =
            n > 0 && static_cast<std::size_t>(n) < sizeof stamp_ ? static_cast<std::size_t>(n) : 0;
        second_ = second;
    }
    const auto millis = static_cast<unsigned>(
        spdlog::details::fmt_helper::time_fraction<milliseconds>(msg.time).count());
    // The thread id's digits, backwards.
    char thread[24];
    char* const thread_end = thread + sizeof thread;
    char* thread_at = thread_end;
    std::size_t id = msg.thread_id;
    // The test comes last so that id 0 still yields one digit. For 407 the loop stores 7, 0 and 4
    // from the end towards the front, leaving thread_at on the 4.
    do {
        *--thread_at = static_cast<char>('0' + id % 10);
        id /= 10;
    } while (id != 0);
    const auto thread_length = static_cast<std::size_t>(thread_end - thread_at);
    const spdlog::string_view_t level = spdlog::level::to_string_view(msg.level);
    const spdlog::string_view_t eol(spdlog::details::os::default_eol);
    // One reservation for the whole line, then its pieces copied in.
    const std::size_t length = stamp_length_ + 3 + 3 + level.size() + 3 + thread_length + 2 +
                               msg.payload.size() + eol.size();
    const std::size_t start = dest.size();
    // The length must match the puts below byte for byte, as they check no bounds. The data
    // pointer is taken after the resize because growing can move the buffer.
    dest.resize(start + length);
    char* out = dest.data() + start;
    auto put = [&out](const char* text, std::size_t n) {
        std::memcpy(out, text, n);
        out += n;
    };
    put(stamp_, stamp_length_);
    *out++ = static_cast<char>('0' + millis / 100);
    *out++ = static_cast<char>('0' + millis / 10 % 10);
    *out++ = static_cast<char>('0' + millis % 10);
    put("] [", 3);
    put(level.data(), level.size());
    put("] [", 3);
    put(thread_at, thread_length);
    put("] ", 2);
    put(msg.payload.data(), msg.payload.size());
    put(eol.data(), eol.size());
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
    return std::make_unique<LineFormatter>();
}

}  // namespace log4::detail
