/*
 * Builds the backend's settings from environment variables and translates numeric priorities into
 * spdlog levels. Reading starts from the defaults in Settings and overwrites a field only when its
 * variable has a non-empty value. An unknown level name does not stop the start-up: it leaves the
 * default in place and adds a warning for the caller to report.
 */
#include "settings.h"

#include <cctype>
#include <cstdlib>

namespace log4::detail {
namespace {

constexpr int kErrorPriority = 300;
constexpr int kInfoPriority = 600;

// getenv, with an empty value counted as unset.
const char* envValue(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

std::string lowerCase(const char* text) {
    std::string out(text);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool parseLevel(const std::string& name, spdlog::level::level_enum& level) {
    struct Named {
        const char* name;
        spdlog::level::level_enum level;
    };
    static constexpr Named kLevels[] = {{"debug", spdlog::level::debug},
                                        {"info", spdlog::level::info},
                                        {"error", spdlog::level::err},
                                        {"off", spdlog::level::off}};
    for (const Named& named : kLevels) {
        if (name == named.name) {
            level = named.level;
            return true;
        }
    }
    // `level` is untouched on this path, which is what lets readSettings keep its default.
    return false;
}

}  // namespace

Settings readSettings() {
    Settings settings;
    if (const char* dir = envValue("VIVAVEVADAZID_LOG_DIR")) settings.directory = dir;
    if (const char* level = envValue("VIVAVEVADAZID_LOG_LEVEL")) {
        if (!parseLevel(lowerCase(level), settings.level)) {
            settings.warnings.push_back(std::string("unknown VIVAVEVADAZID_LOG_LEVEL \"") + level +
                                        "\" (debug, info, error or off); using debug");
        }
    }
    if (const char* copy = envValue("VIVAVEVADAZID_LOG_STDERR")) {
        // Only the exact text "1" turns the copy on; "true" or "yes" leaves it off, without a
        // warning.
        settings.copy_to_stderr = std::string(copy) == "1";
    }
    return settings;
}

spdlog::level::level_enum levelForPriority(int priority) {
    // The tests must run from the lowest bound up: 300 stops here, 301 at the next test, and 601
    // falls through to debug. Negative priorities count as errors.
    if (priority <= kErrorPriority) return spdlog::level::err;
    if (priority <= kInfoPriority) return spdlog::level::info;
    return spdlog::level::debug;
}

}  // namespace log4::detail
