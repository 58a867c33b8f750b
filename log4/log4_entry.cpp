// The library's C entry points. No exception leaves them.
#include "log4/log4_api.h"

#include "backend.h"

#include <chrono>
#include <cstdio>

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
    try {
        if (line == nullptr) {
            Backend* backend = Backend::existing();
            return (backend == nullptr || backend->flushAndWait(kCallerFlushLimit)) ? 0 : -1;
        }
        Backend* backend = Backend::instance();
        return backend != nullptr ? backend->write(category, priority, line) : -1;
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
