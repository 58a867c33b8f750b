#include "common/sdk_logging.h"

#include <string>

#include "log4/log4_api.h"

void SdkLogging::create() {
    std::call_once(created_, [this] {
        owned_ = std::make_unique<LogBaseImpl>("VIVavevadaZID", hook_);
        Log4Init(0);
        logger_.store(owned_.get());
    });
}

void SdkLogging::linkLibraryLine(int level, const char* file, int line, const char* function,
                                 const char* text) const {
    const LogBaseImpl* logger = logger_.load();
    if (logger == nullptr || text == nullptr) return;
    // The link library's texts live only during the call: its site goes into
    // the line as text, not by address as the SDK's own static sites do.
    const std::string site = std::string("[") + (file != nullptr ? file : "") + ":" +
                             std::to_string(line) + ":" + (function != nullptr ? function : "") +
                             "]";
    if (level == 1) {
        logger->Error("%s%s", site.c_str(), text);
    } else {
        logger->Info("%s%s", site.c_str(), text);
    }
}
