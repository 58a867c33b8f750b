// The SDK's logging: the application's line hook, and the formatter that the
// first SDK_Init creates in front of the log library.
#ifndef VIVAVEVADAZID_COMMON_SDK_LOGGING_H
#define VIVAVEVADAZID_COMMON_SDK_LOGGING_H

#include <memory>
#include <mutex>

#include "common/log_base_impl.h"

class SdkLogging {
  public:
    SdkLogging() = default;
    SdkLogging(const SdkLogging&) = delete;
    SdkLogging& operator=(const SdkLogging&) = delete;

    /// Null until create(); what every component logs through.
    const LogSlot& slot() const { return logger_; }
    LogBaseImpl* logger() const { return logger_.load(); }
    LogHook& hook() { return hook_; }

    /// Creates the formatter and sets the log library up, once per process;
    /// later calls do nothing.
    void create();

    /// A message of the link library (level 1 error, 2 info) as a line of the
    /// SDK's log, named by the library's own source site.
    void linkLibraryLine(int level, const char* file, int line, const char* function,
                         const char* text) const;

  private:
    LogHook hook_;
    std::once_flag created_;
    std::unique_ptr<LogBaseImpl> owned_;
    LogSlot logger_{nullptr};
};

#endif  // VIVAVEVADAZID_COMMON_SDK_LOGGING_H
