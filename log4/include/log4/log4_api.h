// C entry points of the logging library (liblog4.so) that the logging facade calls.
#ifndef LOG4_LOG4_API_H
#define LOG4_LOG4_API_H

#include <stdarg.h>
#include <stddef.h>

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
/* The same for a line of `length` bytes that holds no NUL (it need not be
   terminated); a null `line` is a flush request as for Log4Write. */
LOG4_EXPORT int Log4WriteLength(const char* category, int priority, const char* line,
                                size_t length);
/* A line whose text is made later, on the library's writer thread:
   render(record, size, out, out_size) writes at most out_size bytes of it to
   out and returns its whole length (when that is more than out_size, it is
   called again with room for all of it), or (size_t)-1 for no line at all;
   the text holds no NUL. The record's
   size bytes are copied now, and the line takes its time, its thread and its
   place among the lines from this call, as Log4Write's would. render must
   neither block nor log, and stay callable until the line is written (a
   flush, Log4Write with a null line, waits for that). 0 on success, -1 if
   the backend could not be set up. */
typedef size_t (*Log4Render)(const void* record, size_t size, char* out, size_t out_size);
LOG4_EXPORT int Log4WriteLater(const char* category, int priority, Log4Render render,
                               const void* record, size_t size);
/* Number of characters the formatted text needs, without the terminating NUL. */
LOG4_EXPORT int _vscprintf(const char* format, va_list args);

/* Run-time control. */

/* Threshold meaning that no line is kept. */
#define LOG4_PRIORITY_NONE (-2147483647 - 1)
/* The least severe priority that is kept now: a line is written when its priority
   is at or below it (INT_MAX at level debug, 600 at info, 300 at error,
   LOG4_PRIORITY_NONE when off). One atomic read, meant to be asked before a line
   is formatted. Before the library is set up: INT_MAX (the next Log4Write sets
   it up and filters). */
LOG4_EXPORT int Log4Threshold(void);
/* Keeps, from now on, the lines of `priority`'s band and the more severe ones;
   LOG4_PRIORITY_NONE keeps none. Wins over VIVAVEVADAZID_LOG_LEVEL, also when
   called before the library is set up. Always 0. */
LOG4_EXPORT int Log4SetLevel(int priority);
/* Moves the log file into `directory` (created if missing); the lines written
   before the call stay in the old file. Wins over VIVAVEVADAZID_LOG_DIR, also
   when called before the library is set up (the directory is created then).
   0 on success; -1 when the directory cannot be created or the file opened: the
   output stays where it was and, if `reason` is not null, the NUL-terminated
   reason naming the directory is written there (cut to `reason_size` bytes). */
LOG4_EXPORT int Log4SetDirectory(const char* directory, char* reason, int reason_size);

#ifdef __cplusplus
}
#endif

#endif  // LOG4_LOG4_API_H
