/*
 * Filters log messages by a level threshold shared by all threads and writes each one that passes
 * to standard error as a line with a UTC timestamp.
 */
#include "log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace lanegw {

namespace {

std::atomic<int> g_min_level{static_cast<int>(Level::info)};

const char* levelName(Level l) {
    switch (l) {
        case Level::debug:
            return "debug";
        case Level::info:
            return "info";
        case Level::warn:
            return "warn";
        case Level::error:
            return "error";
    }
    return "?";
}

}  // namespace

// An unknown or empty name selects info, because l starts there.
void setLogLevel(const std::string& name) {
    Level l = Level::info;
    if (name == "debug") l = Level::debug;
    if (name == "warn") l = Level::warn;
    if (name == "error") l = Level::error;
    g_min_level = static_cast<int>(l);
}

void logLine(Level level, const std::string& text) {
    // The comparison relies on the order of Level, with debug lowest. The LOG macros build the
    // text before this test, so a dropped message still costs its formatting.
    if (static_cast<int>(level) < g_min_level.load()) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Keeps the part below a second: 1700000000123 ms since the epoch gives 123.
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    // One fprintf per line keeps lines from different threads whole.
    std::fprintf(stderr, "%s.%03ldZ lanegw %-5s %s\n", stamp, ms, levelName(level), text.c_str());
}

}  // namespace lanegw
