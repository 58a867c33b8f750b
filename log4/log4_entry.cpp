// The library's C entry points. No exception leaves them.
#include "log4/log4_api.h"

#include "backend.h"
#include "settings.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

using log4::detail::Backend;

namespace {
// A flush asked for by the caller (see Log4Write) waits at most this long.
constexpr std::chrono::milliseconds kCallerFlushLimit{5000};
}  // namespace

/// Sets the backend up from the environment; the argument is not looked at (0
/// selects the environment settings). A second call does nothing. Always 0:
/// a log directory that cannot be used only sends the lines to standard error.
extern "C" int Log4Init(int config) {
    static_cast<void>(config);
    Backend::instance();
    return 0;
}

/// Queues `line` under `category` at `priority`; sets the backend up on first use
/// if Log4Init has not been called. A null `line` writes nothing and instead waits
/// until every line written before is on disk (at once if nothing was ever written).
/// 0 on success, -1 if the backend could not be set up or the flush did not finish
/// in time.
extern "C" int Log4Write(const char* category, int priority, const char* line) {
    return Log4WriteLength(category, priority, line, line != nullptr ? std::strlen(line) : 0);
}

/// Log4Write for a line whose length the caller knows.
extern "C" int Log4WriteLength(const char* category, int priority, const char* line,
                               size_t length) {
    try {
        if (line == nullptr) {
            Backend* backend = Backend::existing();
            return (backend == nullptr || backend->flushAndWait(kCallerFlushLimit)) ? 0 : -1;
        }
        Backend* backend = Backend::instance();
        return backend != nullptr ? backend->write(category, priority, line, length) : -1;
    } catch (...) {
        return -1;
    }
}

/// A line rendered by the writer; see the header.
extern "C" int Log4WriteLater(const char* category, int priority, Log4Render render,
                              const void* record, size_t size) {
    try {
        if (render == nullptr || (record == nullptr && size != 0)) return -1;
        Backend* backend = Backend::instance();
        return backend != nullptr ? backend->writeLater(category, priority, render, record, size)
                                  : -1;
    } catch (...) {
        return -1;
    }
}

/// Number of characters that `format` with `args` needs, without the NUL; `args`
/// is left untouched for the caller to format with. Negative on a bad format.
extern "C" int _vscprintf(const char* format, va_list args) {
    if (format == nullptr) return -1;
    va_list copy;
    va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::vsnprintf(nullptr, 0, format, copy);
#pragma GCC diagnostic pop
    va_end(copy);
    return length;
}

extern "C" int Log4Threshold(void) {
    const Backend* backend = Backend::existing();
    return backend != nullptr ? backend->threshold() : INT_MAX;
}

extern "C" int Log4SetLevel(int priority) {
    try {
        log4::detail::overrideLevel(priority == LOG4_PRIORITY_NONE
                                        ? spdlog::level::off
                                        : log4::detail::levelForPriority(priority));
    } catch (...) {
    }
    return 0;
}

extern "C" int Log4SetDirectory(const char* directory, char* reason, int reason_size) {
    std::string why;
    bool done = false;
    try {
        if (directory == nullptr || *directory == '\0') {
            why = "no log directory given";
        } else if (Backend* backend = Backend::existing()) {
            done = backend->setDirectory(directory, why);
            if (done) log4::detail::overrideDirectory(directory);
        } else {
            done = log4::detail::prepareDirectory(directory, why);
            if (done) log4::detail::overrideDirectory(directory);
        }
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unexpected failure";
    }
    if (!done && reason != nullptr && reason_size > 0) {
        std::snprintf(reason, static_cast<std::size_t>(reason_size), "%s", why.c_str());
    }
    return done ? 0 : -1;
}
