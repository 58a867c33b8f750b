// Runs the scenario helper in a temporary directory and reads what it left.
#ifndef VIVAVEVADAZID_TESTS_LOG4_HELPER_RUN_H
#define VIVAVEVADAZID_TESTS_LOG4_HELPER_RUN_H

#include <string>
#include <utility>
#include <vector>

namespace log4test {

/// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /// `relative` below the directory.
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  private:
    std::string path_;
};

/// How the helper ended and what it wrote to standard error.
struct HelperResult {
    int exit_code = -1;  ///< -1 if it did not exit normally
    int signal = 0;      ///< the signal that ended it, if any
    std::string err;     ///< everything written to standard error
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

/// Runs the helper with `steps` in working directory `cwd`, with the caller's
/// environment minus every VIVAVEVADAZID_* variable, plus `env`.
HelperResult runHelper(const std::string& cwd, const std::vector<std::string>& steps,
                       const EnvList& env = {});

/// The file's bytes, empty if it does not exist.
std::string readFile(const std::string& path);
/// The file split at '\n'; a last piece without '\n' is kept as a line too.
std::vector<std::string> readLines(const std::string& path);
std::vector<std::string> splitLines(const std::string& text);
bool exists(const std::string& path);

/// One log line taken apart.
struct LogLine {
    std::string level;
    std::string thread;
    std::string category;  ///< empty when the line has none
    std::string text;
};

/// Parses "[YYYY-MM-DD hh:mm:ss.mmm] [level] [thread] [category] text" (the
/// category part is optional); false if `line` is not in that form.
bool parseLogLine(const std::string& line, LogLine& out);

/// True if the text shows a sanitizer report.
bool hasSanitizerReport(const std::string& text);

}  // namespace log4test

#endif  // VIVAVEVADAZID_TESTS_LOG4_HELPER_RUN_H
