// The lane console: prints every SDK callback as one line, runs one command
// per input line and keeps the counts for `wait` and the summary.
#ifndef LANECTL_CONSOLE_H
#define LANECTL_CONSOLE_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lanectl {

class Console;

/// Orders decimal id texts by their value ("9" before "10"), other texts after.
struct IdOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};

/// One console command.
struct Command {
    std::string name;      // what is typed
    std::string function;  // the exported function it calls, or "" for console commands
    std::string usage;     // arguments
    std::string help;      // one line
    std::size_t min_args;
    std::size_t max_args;
    std::function<void(Console&, const std::vector<std::string>&)> run;
};

/// The command-line usage of lanectl (also part of `help`).
const char* usageText();

/// Every command, SDK functions first.
const std::vector<Command>& commandTable();

/// "unknown command 'X' (did you mean 'Y'?); type help", without the
/// suggestion when no command is near.
std::string unknownCommandText(const std::string& word);

/// Output and bookkeeping; one per process, since the SDK's C callbacks need a
/// fixed target. All functions are thread-safe.
class Console {
  public:
    static Console& instance();

    void configure(bool json, int default_timeout_s);
    int defaultTimeout() const { return default_timeout_s_; }
    bool json() const { return json_; }

    /// Runs one input line; false when it asked to quit.
    bool execute(const std::string& line);
    /// Names the command file and line that the next error lines come from
    /// ("FILE:LINE: "); an empty file name drops the prefix.
    void setSource(const std::string& file, int line);

    /// Prints a callback line and counts it.
    void onCallback(const std::string& kind, const std::string& device, const std::string& text);
    /// Prints a command's result code with its name and counts it.
    void onResult(const std::string& function, const std::vector<std::string>& args, int code,
                  const nlohmann::json& extra = nlohmann::json::object());
    /// Prints a line of the console itself ("info", "error", "wait", ...).
    void note(const std::string& kind, const std::string& text);
    void fail(const std::string& text);

    /// Waits until count callbacks of kind (for device, unless empty) have
    /// arrived since the start; false after timeout.
    bool waitFor(const std::string& kind, const std::string& device, int count,
                 std::chrono::milliseconds timeout);

    /// Prints the summary: devices seen, commands and their results, events.
    void summary();
    bool failed() const;
    /// True when the last command printed a code other than 0; cleared per line.
    bool lastCodeFailed() const;
    void clearLastCode();
    /// Releases a photo buffer still held.
    void releasePhoto();

    char* photo_buffer = nullptr;  // the last CapturePhoto buffer, until DataFree
    int photo_length = 0;

  private:
    Console() = default;
    void print(const nlohmann::json& j, const std::string& text);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool json_ = false;
    int default_timeout_s_ = 5;
    bool failed_ = false;
    bool last_code_failed_ = false;
    std::string source_;  // "FILE:LINE: " of the line being run, or ""
    std::map<std::pair<std::string, std::string>, int> callbacks_;  // (kind, device) -> count
    std::map<std::string, int> callbacks_by_kind_;
    std::set<std::string, IdOrder> devices_seen_;
    std::map<std::string, std::string> devices_found_;   // id -> MAC
    std::map<std::string, std::map<int, int>> results_;  // function -> code -> count
};

}  // namespace lanectl

#endif  // LANECTL_CONSOLE_H
