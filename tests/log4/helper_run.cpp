/*
 * Runs the scenario helper as a child process and turns what it leaves behind into values that
 * tests can compare. A TempDir gives a run its own working directory; runHelper starts the child
 * there, waits for it within a limit and returns its exit code, signal and error output. The log
 * file stays in that directory, so it has to be read before the TempDir is destroyed. Reading goes
 * from the whole file to lines, and parseLogLine then takes a single line apart.
 */
#include "helper_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace log4test {
namespace {

// A helper that hangs is killed after this time, and the test then sees a signal instead of
// blocking the whole run.
constexpr auto kHelperLimit = std::chrono::seconds(120);

std::vector<std::string> helperEnvironment(const EnvList& env) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // 14 is the length of the prefix, underscore included. Dropping these variables keeps
        // settings in the developer's shell from changing a test's outcome.
        if (std::strncmp(*entry, "VIVAVEVADAZID_", 14) != 0) out.emplace_back(*entry);
    }
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

// The result points into the strings of `texts`, which must therefore outlive it and stay
// unchanged. The closing null is how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Waits for the child, killing it once the limit has passed.
int waitChild(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kHelperLimit;
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child is still running.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // This wait blocks on purpose: it reaps the killed child and fills status with the
            // signal that runHelper reports.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

}  // namespace

TempDir::TempDir() {
    const std::string base = std::filesystem::temp_directory_path() / "log4test.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminator.
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

TempDir::~TempDir() {
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

HelperResult runHelper(const std::string& cwd, const std::vector<std::string>& steps,
                       const EnvList& env) {
    // Standard error goes to a file and not a pipe, so a helper that writes a lot can't block
    // while the parent is only waiting.
    const std::string err_path = cwd + "/helper.stderr";
    // Arguments and environment are built before the fork, so the child allocates nothing and
    // makes only system calls until execve.
    std::vector<std::string> args{LOG4_HELPER_PATH};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<std::string> env_texts = helperEnvironment(env);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env_texts);

    const pid_t pid = fork();
    if (pid == 0) {
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 126 and 127 differ from the helper's own exit codes, so a failed start can be told from
        // a failed scenario. _exit keeps the child from running the exit handlers copied from the
        // test process.
        if (err_fd < 0 || dup2(err_fd, STDERR_FILENO) < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    HelperResult result;
    if (pid < 0) return result;
    const int status = waitChild(pid);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.err = readFile(err_path);
    // Leaves only the helper's own files in the directory.
    std::filesystem::remove(err_path);
    return result;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A final '\n' adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives
        // "a", "" and "b".
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> readLines(const std::string& path) {
    return splitLines(readFile(path));
}

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

bool parseLogLine(const std::string& line, LogLine& out) {
    // "[YYYY-MM-DD hh:mm:ss.mmm] ": 'd' stands for a digit.
    static const std::string kStamp = "[dddd-dd-dd dd:dd:dd.ddd] ";
    if (line.size() < kStamp.size()) return false;
    for (std::size_t i = 0; i < kStamp.size(); ++i) {
        const bool ok = kStamp[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                         : line[i] == kStamp[i];
        if (!ok) return false;
    }
    std::size_t pos = kStamp.size();
    // Takes "[field] " at pos; the field holds neither ']' nor ' '.
    auto field = [&](std::string& value) {
        if (pos >= line.size() || line[pos] != '[') return false;
        // Whichever of ']' and ' ' comes first decides: a space before the bracket means that this
        // is no field. pos moves only on success.
        const std::size_t close = line.find_first_of("] ", pos + 1);
        if (close == std::string::npos || line[close] != ']' || close + 1 >= line.size() ||
            line[close + 1] != ' ')
            return false;
        value = line.substr(pos + 1, close - pos - 1);
        pos = close + 2;
        return true;
    };
    LogLine parsed;
    if (!field(parsed.level) || !field(parsed.thread)) return false;
    if (parsed.level != "debug" && parsed.level != "info" && parsed.level != "error") return false;
    if (parsed.thread.empty() || parsed.thread.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // A category is told apart from a text that starts with '[' by the space after
    // its closing bracket; the facade's "[file:line:function]" has none.
    const std::size_t before_category = pos;
    if (!field(parsed.category)) {
        parsed.category.clear();
        pos = before_category;
    }
    parsed.text = line.substr(pos);
    // Assigned only once everything has matched, so a failed parse leaves the caller's value
    // untouched.
    out = std::move(parsed);
    return true;
}

bool hasSanitizerReport(const std::string& text) {
    return text.find("Sanitizer") != std::string::npos ||
           text.find("runtime error") != std::string::npos;
}

}  // namespace log4test
