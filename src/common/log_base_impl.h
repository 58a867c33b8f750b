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
/// nobody keeps costs no formatting. A line that only the file keeps is not
/// formatted on the calling thread at all: its format (a literal, as every
/// format here is) and its arguments, packed into bytes, go to the log
/// library, whose writer thread makes its text later, in its place among the
/// lines; a line the hook keeps too is formatted at once, into a buffer of the
/// calling thread that is reused from line to line. Either way the text is the
/// same: a line break inside a line is written as the two characters \n (or
/// \r), so that every line stays one line of the file, and a byte sequence
/// that is not UTF-8 (a device's text quoted in the line) as U+FFFD, so that
/// every line is UTF-8. May be used from any thread without a lock.
class LineText;
namespace log_detail {
struct LineBuffer;
}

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

    /// A line written in pieces, each the text of a format and its arguments
    /// (a callback's begin and end lines begin with the same piece): the whole
    /// is one line, exactly the line that one format of all the pieces would
    /// give. Nothing happens unless the priority is kept. A thread has one
    /// such line under way at a time, and writes no other meanwhile.
    class Line {
      public:
        Line(const LogBaseImpl* logger, int priority);
        ~Line();
        Line(const Line&) = delete;
        Line& operator=(const Line&) = delete;

        void add(const char* format, ...) SDK_PRINTF_FORMAT(2, 3);
        void addArgs(const char* format, va_list args);
        /// Writes the line (once).
        void end();

      private:
        const LogBaseImpl* const logger_;
        const int priority_;
        bool to_file_ = false;
        bool to_hook_ = false;
        bool packing_ = false;  // the writer thread makes the text
        bool utf8_ = true;      // every piece formatted here is known UTF-8
        bool failed_ = false;   // a piece's format was refused: no line
        bool ended_ = false;
        log_detail::LineBuffer* buffer_ = nullptr;
        std::unique_ptr<log_detail::LineBuffer> nested_;
    };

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
