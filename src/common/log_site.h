// Log lines of a shared helper attributed to the site that called it, so every
// line keeps the file, line and function name of its handler.
#ifndef VIVAVEVADAZID_COMMON_LOG_SITE_H
#define VIVAVEVADAZID_COMMON_LOG_SITE_H

#include <cstdint>

#include "common/log_base_impl.h"

namespace relays {

/// Where a log line is attributed.
struct LogSite {
    const char* file;
    int line;
    const char* function;

    static LogSite here(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                        const char* function = __builtin_FUNCTION()) {
        return LogSite{file, line, function};
    }
};

// The formats come from the handlers' constant tables and start with "[%s:%d:%s]".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename... Args>
void logInfo(const LogBaseImpl* logger, const LogSite& site, const char* format, Args... args) {
    if (logger != nullptr) logger->Info(format, site.file, site.line, site.function, args...);
}
template <typename... Args>
void logDebug(const LogBaseImpl* logger, const LogSite& site, const char* format, Args... args) {
    if (logger != nullptr) logger->Debug(format, site.file, site.line, site.function, args...);
}
template <typename... Args>
void logError(const LogBaseImpl* logger, const LogSite& site, const char* format, Args... args) {
    if (logger != nullptr) logger->Error(format, site.file, site.line, site.function, args...);
}

/// A Debug line of the format stem + "%s": the stem takes the site, the text
/// (NUL-terminated) follows it.
inline void logDebugText(const LogBaseImpl* logger, const LogSite& site, const char* stem,
                         const char* text) {
    LogBaseImpl::Line line(logger, LogBaseImpl::kDebug);
    line.add(stem, site.file, site.line, site.function);
    line.add("%s", text);
    line.end();
}

/// Info lines that begin alike, as a callback's begin and end lines do: the
/// stem (the site, the device id text and the session id; each stem takes the
/// leading ones it names), then each line's own ending. Every line is exactly
/// the line that one format of stem and ending would give.
class StemmedInfo {
  public:
    StemmedInfo(const LogBaseImpl* logger, const LogSite& site, const char* stem,
                const char* device_id, uint32_t session_id)
        : logger_(logger),
          site_(site),
          stem_(stem),
          device_id_(device_id),
          session_id_(session_id) {}
    StemmedInfo(const StemmedInfo&) = delete;
    StemmedInfo& operator=(const StemmedInfo&) = delete;

    template <typename... Args>
    void line(const char* ending, Args... args) {
        LogBaseImpl::Line line(logger_, LogBaseImpl::kInfo);
        line.add(stem_, site_.file, site_.line, site_.function, device_id_, session_id_);
        line.add(ending, args...);
        line.end();
    }

  private:
    const LogBaseImpl* const logger_;
    const LogSite site_;
    const char* const stem_;
    const char* const device_id_;
    const uint32_t session_id_;
};
#pragma GCC diagnostic pop

}  // namespace relays

#endif  // VIVAVEVADAZID_COMMON_LOG_SITE_H
