// The shape shared by the handlers that pass a device message on to the
// application: begin line, callback, end line, then the acknowledgement.
#ifndef VIVAVEVADAZID_MESSAGES_BUSINESS_RELAYS_H
#define VIVAVEVADAZID_MESSAGES_BUSINESS_RELAYS_H

#include <cstdint>
#include <string_view>

#include "core/VIVavevadaZID.h"

namespace relays {

/// Where a log line is attributed: the handler that calls a shared helper, so
/// every line keeps the file, line and function name of its handler.
struct LogSite {
    const char* file;
    int line;
    const char* function;

    static LogSite here(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                        const char* function = __builtin_FUNCTION()) {
        return LogSite{file, line, function};
    }
};

/// The Info lines around a callback. Both are given the device id text, the
/// session id and the logged body; each format takes the leading ones it names.
struct CallbackLines {
    const char* begin;
    const char* end;
};

/// No acknowledgement follows the callback.
inline constexpr int kNoAcknowledgement = -1;

/// One message for the application and, unless ack_count is
/// kNoAcknowledgement, its acknowledgement with that count.
struct Delivery {
    const char* device_id;
    const char* ip;
    const char* port;
    ZIRU_HEAD_Para head;
    std::string_view text;    // what the callback receives
    const char* logged_body;  // what the end line shows
    int ack_count;
};

/// Logs the begin line, calls the callback, logs the end line and sends the
/// acknowledgement. Exceptions reach the caller.
void passToApplication(SDKManager& sdk, const LogBaseImpl* logger, const LogSite& site,
                       const CallbackLines& lines, SDK_DeviceTextCallback callback,
                       const Delivery& delivery);

// Lines of a shared helper, attributed to its caller's site. The formats come
// from the handlers' constant tables and start with "[%s:%d:%s]".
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

#endif  // VIVAVEVADAZID_MESSAGES_BUSINESS_RELAYS_H
