// One line per message on standard error (the journal when run under systemd).
#ifndef LANEGW_LOG_H
#define LANEGW_LOG_H

#include <sstream>
#include <string>

namespace lanegw {

enum class Level { debug, info, warn, error };

/// Sets the lowest level written; "debug", "info", "warn" or "error".
void setLogLevel(const std::string& name);
void logLine(Level level, const std::string& text);

}  // namespace lanegw

#define LANEGW_LOG(level, expr)                             \
    do {                                                    \
        std::ostringstream lanegw_log_stream_;              \
        lanegw_log_stream_ << expr;                         \
        ::lanegw::logLine(level, lanegw_log_stream_.str()); \
    } while (0)
#define LOG_INFO(expr) LANEGW_LOG(::lanegw::Level::info, expr)
#define LOG_WARN(expr) LANEGW_LOG(::lanegw::Level::warn, expr)
#define LOG_ERROR(expr) LANEGW_LOG(::lanegw::Level::error, expr)
#define LOG_DEBUG(expr) LANEGW_LOG(::lanegw::Level::debug, expr)

#endif  // LANEGW_LOG_H
