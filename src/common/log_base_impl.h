// Printf-style formatter in front of the logging library.
#ifndef VIVAVEVADAZID_COMMON_LOG_BASE_IMPL_H
#define VIVAVEVADAZID_COMMON_LOG_BASE_IMPL_H

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#define SDK_PRINTF_FORMAT(fmt_index, first_arg) \
    __attribute__((format(printf, fmt_index, first_arg)))

/// Receives a line besides (or instead of) the file: level 1 error, 2 info,
/// 3 debug; the text is valid only during the call.
using LogLineHook = void (*)(int level, const char* text, void* user_data);

/// The application's line hook and its threshold. Set on any thread at any
/// time (also before the first SDK_Init); read on every line with one atomic
/// load while no hook is set.
class LogHook {
  public:
    /// Sets the hook that receives each line of a priority at or below the
    /// hook's threshold; null removes it. A call of the old hook already under
    /// way on another thread may still end after this returns.
    void set(LogLineHook hook, void* user_data);
    /// The hook's threshold: 300 error, 600 info, INT_MAX debug (the default),
    /// INT_MIN none.
    void setThreshold(int threshold);

    /// The threshold in force: INT_MIN while no hook is set.
    int threshold() const { return threshold_.load(std::memory_order_relaxed); }
    /// Hands a finished line to the hook, if one is set.
    void call(int priority, const char* line) const;

  private:
    struct Target {
        LogLineHook function;
        void* user_data;
    };

    std::atomic<int> threshold_{INT_MIN};
    std::mutex setters_;  // the setters agree under it; writers only read atomics
    int level_ = INT_MAX;
    bool set_ = false;
    std::shared_ptr<const Target> target_;  // through std::atomic_load / atomic_store
};

/// Formats one line and hands it to the log library under a fixed category, and
/// to the line hook if one is set. The level is asked first, so a line that
/// nobody keeps costs no formatting; a kept line is formatted once, into a
/// buffer of the calling thread that is reused from line to line. A line break
/// inside a line is written as the two characters \n (or \r), so that every
/// line stays one line of the file, and a byte sequence that is not UTF-8 (a
/// device's text quoted in the line) as U+FFFD, so that every line is UTF-8.
/// May be used from any thread without a lock.
class LineText;

class LogBaseImpl {
  public:
    /// The log library's priorities of the three levels.
    enum Priority : int { kError = 300, kInfo = 600, kDebug = 700 };

    LogBaseImpl(const char* category, const LogHook& hook);

    void Info(const char* format, ...) const SDK_PRINTF_FORMAT(2, 3);
    void Debug(const char* format, ...) const SDK_PRINTF_FORMAT(2, 3);
    void Error(const char* format, ...) const SDK_PRINTF_FORMAT(2, 3);

    const char* category() const { return category_; }

    /// Whether a line of this priority goes anywhere now (the file or the hook).
    bool keeps(int priority) const;
    /// For lines that share their beginning (a callback's begin and end
    /// lines): formats that beginning once into `stem`, and says whether it is
    /// known to be UTF-8.
    void formatStem(LineText& stem, bool& utf8, const char* format, ...) const
        SDK_PRINTF_FORMAT(4, 5);
    /// Writes one line: the stem and then the text of tail_format, exactly the
    /// line that one format of both would give.
    void writeStemmed(int priority, const LineText& stem, bool stem_utf8, const char* tail_format,
                      ...) const SDK_PRINTF_FORMAT(5, 6);

    /// The same with a tail that is text already: `text` holds no NUL, and
    /// `text_utf8` says it is known to be UTF-8.
    void writeStemmedText(int priority, const LineText& stem, bool stem_utf8, std::string_view text,
                          bool text_utf8) const;

  private:
    void write(int priority, const char* format, va_list args) const;
    // Hands a finished line to the file and the hook.
    void emit(int priority, LineText& text, bool utf8, bool to_file, bool to_hook) const;

    const char* category_;  // static text, not owned
    const LogHook& hook_;
};

/// Where components find the SDK's facade: null until the first SDK_Init
/// creates it, and nothing is logged while it is null.
using LogSlot = std::atomic<LogBaseImpl*>;

#endif  // VIVAVEVADAZID_COMMON_LOG_BASE_IMPL_H
