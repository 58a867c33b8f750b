// Exported logging controls: the line callback, the level and the directory.
#include <climits>

#include "core/VIVavevadaZID.h"
#include "log4/log4_api.h"

namespace {

// The range test relies on SDK_LOG_OFF being the lowest level and SDK_LOG_DEBUG the highest, with
// no gaps between them.
bool validLevel(int level) {
    return level >= SDK_LOG_OFF && level <= SDK_LOG_DEBUG;
}

// The priority threshold of a level: lines of a priority up to it are kept.
int thresholdOf(int level) {
    switch (level) {
        case SDK_LOG_ERROR:
            return LOG4_PRIORITY_ERROR;
        case SDK_LOG_INFO:
            return LOG4_PRIORITY_INFO;
        case SDK_LOG_DEBUG:
            // No int is above INT_MAX, so at debug level no priority is filtered out, however
            // large.
            return INT_MAX;
        default:
            return LOG4_PRIORITY_NONE;
    }
}

}  // namespace

extern "C" {

SDK_API int SDK_SetLogCallback(SDK_LogCallback callback, void* user_data) {
    try {
        SDKManager::getSDKManagerInstance()->logging().hook().set(callback, user_data);
    } catch (...) {
        return SDK_ERR_EXCEPTION;
    }
    return SDK_OK;
}

// This limits what the callback receives; the level of the log itself is set separately by
// SDK_SetLogLevel.
SDK_API int SDK_SetLogCallbackLevel(int level) {
    if (!validLevel(level)) return SDK_ERR_INVALID_ARGUMENT;
    try {
        SDKManager::getSDKManagerInstance()->logging().hook().setThreshold(thresholdOf(level));
    } catch (...) {
        return SDK_ERR_EXCEPTION;
    }
    return SDK_OK;
}

SDK_API int SDK_SetLogLevel(int level) {
    if (!validLevel(level)) return SDK_ERR_INVALID_ARGUMENT;
    // Debug is sent as a named priority instead of INT_MAX, because Log4SetLevel maps its argument
    // to a level and does not use it as a bound. Its result is ignored since it returns 0 in every
    // case.
    Log4SetLevel(level == SDK_LOG_DEBUG ? LOG4_PRIORITY_DEBUG : thresholdOf(level));
    return SDK_OK;
}

SDK_API int SDK_SetLogDirectory(const char* directory) {
    if (directory == nullptr || *directory == '\0') return SDK_ERR_INVALID_ARGUMENT;
    // Log4SetDirectory cuts a longer reason to 511 characters plus the terminating NUL.
    char reason[512] = "";
    if (Log4SetDirectory(directory, reason, static_cast<int>(sizeof reason)) == 0) return SDK_OK;
    try {
        // Without a logger the reason is dropped and the caller sees only the code. An exception
        // while logging is swallowed so that it cannot replace that code.
        if (const LogBaseImpl* log = SDKManager::getSDKManagerInstance()->logging().logger()) {
            log->Error("[%s:%d:%s]设置日志目录失败：%s", __FILE__, __LINE__, __func__, reason);
        }
    } catch (...) {
    }
    return SDK_ERR_INVALID_ARGUMENT;
}

}  // extern "C"
