// In-process test double of the logging library: captures every line.
#ifndef SDK_TESTS_FAKES_FAKE_LOG_H
#define SDK_TESTS_FAKES_FAKE_LOG_H

#include <chrono>
#include <string>
#include <vector>

namespace fake {

struct LogLine {
    int priority = 0;
    std::string category;
    std::string text;     // the whole line as written
    std::string message;  // the text after the "[file:line:function]" prefix
};

class FakeLog {
  public:
    static std::vector<LogLine> lines();
    /// Messages (prefix removed) in order, optionally only those of one priority.
    static std::vector<std::string> messages(int priority = 0);
    static void clear();
    static int initCalls();
    static int lastInitArgument();
    /// Flush requests (a null line).
    static int flushes();
    /// Whether a message equal to text was written (at the priority, if not 0).
    static bool has(const std::string& text, int priority = 0);
    /// Waits until a message equal to text was written.
    static bool waitFor(const std::string& text,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
};

inline constexpr int kError = 300;
inline constexpr int kInfo = 600;
inline constexpr int kDebug = 700;

}  // namespace fake

#endif  // SDK_TESTS_FAKES_FAKE_LOG_H
