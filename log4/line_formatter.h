// The decoration of every line of the file, without spdlog's pattern engine.
#ifndef VIVAVEVADAZID_LOG4_LINE_FORMATTER_H
#define VIVAVEVADAZID_LOG4_LINE_FORMATTER_H

#include <spdlog/formatter.h>

#include <ctime>
#include <memory>

namespace log4::detail {

/// The pattern every line of the file has, as spdlog's pattern formatter
/// writes it.
inline constexpr const char* kLinePattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%t] %v";

/// Writes exactly what spdlog's pattern formatter writes for kLinePattern (in
/// local time, with spdlog's level names and end of line), at a fraction of
/// its cost: the date and time up to the second are formatted once a second.
class LineFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

  private:
    std::time_t second_ = -1;  // of `stamp_`
    char stamp_[24] = {};      // "[YYYY-mm-dd HH:MM:SS."
    std::size_t stamp_length_ = 0;
};

}  // namespace log4::detail

#endif  // VIVAVEVADAZID_LOG4_LINE_FORMATTER_H
