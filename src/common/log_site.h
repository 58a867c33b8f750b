// Log lines of a shared helper attributed to the site that called it, so every
// line keeps the file, line and function name of its handler.
#ifndef VIVAVEVADAZID_COMMON_LOG_SITE_H
#define VIVAVEVADAZID_COMMON_LOG_SITE_H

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
#pragma GCC diagnostic pop

}  // namespace relays

#endif  // VIVAVEVADAZID_COMMON_LOG_SITE_H
