/*
 * Changes an interface's address by running the ip program twice, once to delete the old address
 * and once to add the new one. Each run starts a child process, collects its standard error
 * through a pipe and waits for its exit status, so the caller is blocked until the child ends. A
 * failed run turns the collected text into the error message.
 */
#include "lanesim/interface_address.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace lanesim {

namespace {

// Runs ip(8) with these arguments; false with what it wrote to standard error.
bool runIp(std::vector<std::string> args, std::string& error) {
    args.insert(args.begin(), "ip");
    // These pointers lead into the strings of args, so args must not change until the child is
    // started. The null pointer ends the list, as exec requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int err_pipe[2];
    // Close-on-exec keeps the pipe's own descriptors out of ip; the duplicate made on standard
    // error below does not inherit that flag.
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err_pipe[1]);
    std::string text;
    char buffer[256];
    // End of file comes only once every write end is closed, hence the parent closes its own
    // first. Reading before waitpid keeps a child with much to say from blocking on a full pipe.
    for (ssize_t n; (n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(err_pipe[0]);
    if (spawned != 0) {
        // posix_spawnp returns the error number instead of setting errno.
        error = std::string("cannot run ip: ") + std::strerror(spawned);
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string command;
    for (const auto& a : args) command += (command.empty() ? "" : " ") + a;
    error = command + ": " + (text.empty() ? "failed" : text);
    return false;
}

}  // namespace

bool moveInterfaceAddress(const std::string& interface, const std::string& from, int from_prefix,
                          const std::string& to, int to_prefix, std::string& error) {
    const std::string old = from + "/" + std::to_string(from_prefix);
    // The old address goes first: removing a subnet's primary address removes
    // the secondary ones of that subnet with it, the new one among them.
    if (!runIp({"addr", "del", old, "dev", interface}, error)) return false;
    if (runIp({"addr", "add", to + "/" + std::to_string(to_prefix), "dev", interface}, error))
        return true;
    std::string ignored;
    // The put-back writes its message to a separate string, so the caller still gets the reason
    // the add failed.
    runIp({"addr", "add", old, "dev", interface}, ignored);
    return false;
}

}  // namespace lanesim
