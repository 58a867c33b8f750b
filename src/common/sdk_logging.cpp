#include "common/sdk_logging.h"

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
    if (file == nullptr) file = "";
    if (function == nullptr) function = "";
    if (level == 1) {
        logger->Error("[%s:%d:%s]%s", file, line, function, text);
    } else {
        logger->Info("[%s:%d:%s]%s", file, line, function, text);
    }
}
