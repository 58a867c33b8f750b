#include "line_formatter.h"

#include <spdlog/details/fmt_helper.h>
#include <spdlog/details/os.h>

#include <chrono>
#include <cstdio>

namespace log4::detail {

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    using std::chrono::milliseconds;
    const std::time_t second = spdlog::log_clock::to_time_t(msg.time);
    if (second != second_) {
        const std::tm tm = spdlog::details::os::localtime(second);
        const int n =
            std::snprintf(stamp_, sizeof stamp_, "[%d-%02d-%02d %02d:%02d:%02d.", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        stamp_length_ =
            n > 0 && static_cast<std::size_t>(n) < sizeof stamp_ ? static_cast<std::size_t>(n) : 0;
        second_ = second;
    }
    dest.append(stamp_, stamp_ + stamp_length_);
    const auto millis = spdlog::details::fmt_helper::time_fraction<milliseconds>(msg.time);
    spdlog::details::fmt_helper::pad3(static_cast<uint32_t>(millis.count()), dest);
    dest.append(spdlog::string_view_t("] ["));
    const spdlog::string_view_t level = spdlog::level::to_string_view(msg.level);
    dest.append(level.data(), level.data() + level.size());
    dest.append(spdlog::string_view_t("] ["));
    spdlog::details::fmt_helper::append_int(msg.thread_id, dest);
    dest.append(spdlog::string_view_t("] "));
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.append(spdlog::string_view_t(spdlog::details::os::default_eol));
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
    return std::make_unique<LineFormatter>();
}

}  // namespace log4::detail
