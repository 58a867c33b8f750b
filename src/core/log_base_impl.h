// Printf-style formatter in front of the logging library.
#ifndef VIVAVEVADAZID_CORE_LOG_BASE_IMPL_H
#define VIVAVEVADAZID_CORE_LOG_BASE_IMPL_H

#include <cstdarg>

#define SDK_PRINTF_FORMAT(fmt_index, first_arg) \
    __attribute__((format(printf, fmt_index, first_arg)))

/// Formats one line into a buffer sized exactly to it and hands it to the log
/// library under a fixed category. Stateless after construction, so it may be
/// used from any thread without a lock.
class LogBaseImpl {
  public:
    explicit LogBaseImpl(const char* category) : category_(category) {}

    void Info(const char* format, ...) const SDK_PRINTF_FORMAT(2, 3);
    void Debug(const char* format, ...) const SDK_PRINTF_FORMAT(2, 3);
    void Error(const char* format, ...) const SDK_PRINTF_FORMAT(2, 3);

    const char* category() const { return category_; }

  private:
    void write(int priority, const char* format, va_list args) const;

    const char* category_;  // static text, not owned
};

#endif  // VIVAVEVADAZID_CORE_LOG_BASE_IMPL_H
