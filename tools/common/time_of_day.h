// Wall-clock time of day as "HH:MM:SS.mmm" in local time, for the tools' event lines.
#ifndef TOOLS_COMMON_TIME_OF_DAY_H
#define TOOLS_COMMON_TIME_OF_DAY_H

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace tools_common {

inline std::string timeOfDay() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms.count()));
    return text;
}

}  // namespace tools_common

#endif  // TOOLS_COMMON_TIME_OF_DAY_H
