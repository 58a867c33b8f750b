// Logging macros for members of SDKManager.
//
// Every format starts with "[%s:%d:%s]"; the macros fill it with the calling
// file, line and function. Nothing is logged while logger_ is null (before the
// first SDK_Init).
#ifndef VIVAVEVADAZID_COMMON_SDK_LOG_H
#define VIVAVEVADAZID_COMMON_SDK_LOG_H

// Treated as a system header so that calls without message arguments do not
// trip -Wpedantic on the GNU comma extension; format checks stay on.
#pragma GCC system_header

#include "common/log_base_impl.h"

#define LOG_LINE_AT_(logger, level, format, ...)                                       \
    do {                                                                               \
        if (const LogBaseImpl* sdk_log_impl_ = (logger))                               \
            sdk_log_impl_->level(format, __FILE__, __LINE__, __func__, ##__VA_ARGS__); \
    } while (0)

#define LOG_LINE_INFO(format, ...) LOG_LINE_AT_(logger_.load(), Info, format, ##__VA_ARGS__)
#define LOG_LINE_DEBUG(format, ...) LOG_LINE_AT_(logger_.load(), Debug, format, ##__VA_ARGS__)
#define LOG_LINE_ERROR(format, ...) LOG_LINE_AT_(logger_.load(), Error, format, ##__VA_ARGS__)

#endif  // VIVAVEVADAZID_COMMON_SDK_LOG_H
