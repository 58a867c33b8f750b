/*
 * Reads the clock in whole seconds and formats it in the local time zone.
 */
#include "common/local_time.h"

#include <ctime>

std::string localTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text);
}
