// C entry points of the logging library (liblog4.so) that the logging facade calls.
#ifndef LOG4_LOG4_API_H
#define LOG4_LOG4_API_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOG4_EXPORT __attribute__((visibility("default")))

/* Priorities on the log4 scale. */
#define LOG4_PRIORITY_ERROR 300
#define LOG4_PRIORITY_INFO 600
#define LOG4_PRIORITY_DEBUG 700

/* Sets the library up; called once per process with 0 before the first line. */
LOG4_EXPORT int Log4Init(int config);
/* Writes one finished, NUL-terminated line under a category at a priority. */
LOG4_EXPORT int Log4Write(const char* category, int priority, const char* line);
/* Number of characters the formatted text needs, without the terminating NUL. */
LOG4_EXPORT int _vscprintf(const char* format, va_list args);

#ifdef __cplusplus
}
#endif

#endif  // LOG4_LOG4_API_H
