// Logging macros for members of SDKManager.
//
// Every format starts with "[%s:%d:%s]"; the macros fill it with the calling
// file, line and function. Nothing is logged while logger_ is null (before the
// first SDK_Init).
#ifndef VIVAVEVADAZID_CORE_SDK_LOG_H
#define VIVAVEVADAZID_CORE_SDK_LOG_H

// Treated as a system header so that calls without message arguments do not
// trip -Wpedantic on the GNU comma extension; format checks stay on.
#pragma GCC system_header

#include "core/log_base_impl.h"

#define SDK_LOG_AT_(logger, level, format, ...)                                        \
    do {                                                                               \
        if (const LogBaseImpl* sdk_log_impl_ = (logger))                               \
            sdk_log_impl_->level(format, __FILE__, __LINE__, __func__, ##__VA_ARGS__); \
    } while (0)

#define SDK_LOG_INFO(format, ...) SDK_LOG_AT_(logger_.load(), Info, format, ##__VA_ARGS__)
#define SDK_LOG_DEBUG(format, ...) SDK_LOG_AT_(logger_.load(), Debug, format, ##__VA_ARGS__)
#define SDK_LOG_ERROR(format, ...) SDK_LOG_AT_(logger_.load(), Error, format, ##__VA_ARGS__)

#endif  // VIVAVEVADAZID_CORE_SDK_LOG_H
