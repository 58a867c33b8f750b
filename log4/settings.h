// Settings of the log backend, read from the environment when it starts.
#ifndef VIVAVEVADAZID_LOG4_SETTINGS_H
#define VIVAVEVADAZID_LOG4_SETTINGS_H

#include <spdlog/common.h>

#include <string>
#include <vector>

namespace log4::detail {

/// Where the lines go and which of them are kept.
struct Settings {
    std::string directory = "log";                           ///< VIVAVEVADAZID_LOG_DIR
    spdlog::level::level_enum level = spdlog::level::debug;  ///< VIVAVEVADAZID_LOG_LEVEL
    bool copy_to_stderr = false;                             ///< VIVAVEVADAZID_LOG_STDERR=1
    std::vector<std::string> warnings;  ///< values that were not understood, to report once
};

/// Reads the VIVAVEVADAZID_LOG_* variables; unset or empty ones keep their defaults.
Settings readSettings();

/// Maps a priority of the log4 scale (lower is more severe) to a level. A priority
/// between two bands goes to the less severe one: up to 300 is error, 301 to 600
/// info, above 600 debug.
spdlog::level::level_enum levelForPriority(int priority);

}  // namespace log4::detail

#endif  // VIVAVEVADAZID_LOG4_SETTINGS_H
