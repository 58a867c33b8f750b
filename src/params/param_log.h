// Logging for the parameter writers, whose shared frame and section rewrites
// are free functions handed the SDK's logger.
#ifndef VIVAVEVADAZID_PARAMS_PARAM_LOG_H
#define VIVAVEVADAZID_PARAMS_PARAM_LOG_H

// A system header for the same reason as core/sdk_log.h: calls without message
// arguments stay clean under -Wpedantic, format checks stay on.
#pragma GCC system_header

#include "common/sdk_log.h"

#define PARAM_LOG_INFO(logger, format, ...) LOG_LINE_AT_(logger, Info, format, ##__VA_ARGS__)
#define PARAM_LOG_DEBUG(logger, format, ...) LOG_LINE_AT_(logger, Debug, format, ##__VA_ARGS__)
#define PARAM_LOG_ERROR(logger, format, ...) LOG_LINE_AT_(logger, Error, format, ##__VA_ARGS__)

#endif  // VIVAVEVADAZID_PARAMS_PARAM_LOG_H
