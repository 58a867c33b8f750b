// Log lines of a shared helper attributed to the site that called it, so every
// line keeps the file, line and function name of its handler.
#ifndef VIVAVEVADAZID_COMMON_LOG_SITE_H
#define VIVAVEVADAZID_COMMON_LOG_SITE_H

#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/line_format.h"
#include "common/log_base_impl.h"
#include "common/utf8_text.h"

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

/// A Debug line of a format that ends in text known to be UTF-8 (a body the
/// relay has checked): `stem` takes the site, the text follows it as is. The
/// line is exactly the one of the format stem + "%s" with that text.
inline void logDebugText(const LogBaseImpl* logger, const LogSite& site, const char* stem,
                         std::string_view text, bool text_utf8) {
    if (logger == nullptr || !logger->keeps(LogBaseImpl::kDebug)) return;
    LineText head;
    bool utf8 = false;
    logger->formatStem(head, utf8, stem, site.file, site.line, site.function);
    logger->writeStemmedText(LogBaseImpl::kDebug, head, utf8, text, text_utf8);
}

/// Info lines that begin alike, as a callback's begin and end lines do: the
/// stem (the site, the device id text and the session id; each stem takes the
/// leading ones it names) is formatted once, when the first of them is kept,
/// and each line is that stem and its own ending. Every line is exactly the
/// line that one format of stem and ending would give.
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
        if (logger_ == nullptr || !logger_->keeps(LogBaseImpl::kInfo)) return;
        if (!formatted_) {
            logger_->formatStem(text_, utf8_, stem_, site_.file, site_.line, site_.function,
                                device_id_, session_id_);
            formatted_ = true;
        }
        // An ending without a conversion is its own text ("begin", "end").
        if (std::strchr(ending, '%') == nullptr) {
            logger_->writeStemmedText(LogBaseImpl::kInfo, text_, utf8_, ending,
                                      validUtf8Prefix(ending) == std::strlen(ending));
        } else {
            logger_->writeStemmed(LogBaseImpl::kInfo, text_, utf8_, ending, args...);
        }
    }

  private:
    const LogBaseImpl* const logger_;
    const LogSite site_;
    const char* const stem_;
    const char* const device_id_;
    const uint32_t session_id_;
    bool formatted_ = false;
    bool utf8_ = false;
    LineText text_;
};
#pragma GCC diagnostic pop

}  // namespace relays

#endif  // VIVAVEVADAZID_COMMON_LOG_SITE_H
