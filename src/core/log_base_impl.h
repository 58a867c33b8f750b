// Printf-style formatter in front of the logging library.
#ifndef VIVAVEVADAZID_CORE_LOG_BASE_IMPL_H
#define VIVAVEVADAZID_CORE_LOG_BASE_IMPL_H

#include <cstdarg>

#define SDK_PRINTF_FORMAT(fmt_index, first_arg) \
    __attribute__((format(printf, fmt_index, first_arg)))

/// Receives a line besides (or instead of) the file: level 1 error, 2 info,
/// 3 debug; the text is valid only during the call.
using LogLineHook = void (*)(int level, const char* text, void* user_data);

/// Formats one line and hands it to the log library under a fixed category, and
/// to the line hook if one is set. The level is asked first, so a line that
/// nobody keeps costs no formatting; a kept line is formatted once, into a
/// buffer of the calling thread that is reused from line to line. A line break
/// inside a line is written as the two characters \n (or \r), so that every
/// line stays one line of the file. May be used from any thread without a lock.
class LogBaseImpl {
  public:
    /// The first facade created becomes the one that active() returns.
    explicit LogBaseImpl(const char* category);

    void Info(const char* format, ...) const SDK_PRINTF_FORMAT(2, 3);
    void Debug(const char* format, ...) const SDK_PRINTF_FORMAT(2, 3);
    void Error(const char* format, ...) const SDK_PRINTF_FORMAT(2, 3);

    const char* category() const { return category_; }

    /// The process's facade, null until one is created (the first SDK_Init).
    static const LogBaseImpl* active();
    /// Sets the hook that receives each line of a priority at or below the
    /// hook's threshold; null removes it. A call of the old hook already under
    /// way on another thread may still end after this returns.
    static void setLineHook(LogLineHook hook, void* user_data);
    /// The hook's threshold: 300 error, 600 info, INT_MAX debug (the default),
    /// INT_MIN none.
    static void setLineHookThreshold(int threshold);

  private:
    void write(int priority, const char* format, va_list args) const;

    const char* category_;  // static text, not owned
};

#endif  // VIVAVEVADAZID_CORE_LOG_BASE_IMPL_H
