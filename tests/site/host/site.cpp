/*
 * Connects the host application to the lane simulators over one Unix datagram socket, and to the
 * network through an external control program. fromEnvironment must succeed first: it binds the
 * socket that ask uses and sets the program that net runs. report and act are each one question
 * and one answer through ask, and reports repeats this lane by lane. Answers carry no mark that
 * ties them to a question, so exchanges on the shared socket must not overlap.
 */
#include "site.h"

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace site {

namespace {

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // snprintf keeps the path within sun_path and null-terminated; a longer path is cut short.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    return a;
}

}  // namespace

bool Site::fromEnvironment(std::string& error) {
    // atoi turns a missing or non-numeric SITE_LANES into 0, which the check below rejects.
    lanes_ = std::atoi(environment("SITE_LANES").c_str());
    run_ = environment("SITE_RUN");
    ctl_ = environment("SITE_CTL");
    if (lanes_ <= 0 || run_.empty() || ctl_.empty()) {
        error = "SITE_LANES, SITE_RUN and SITE_CTL must be set (tests/site/site.sh sets them)";
        return false;
    }
    // The socket needs a name of its own, since a simulator can only answer a datagram whose
    // sender has an address. A file left from an earlier run would make bind fail, so it is
    // removed first.
    own_path_ = run_ + "/host.sock";
    ::unlink(own_path_.c_str());
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un own = unixAddress(own_path_);
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
        error = "cannot bind " + own_path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

Site::~Site() {
    if (socket_ >= 0) ::close(socket_);
    // own_path_ is empty when the settings were incomplete, and then there is no file to remove.
    if (!own_path_.empty()) ::unlink(own_path_.c_str());
}

std::string Site::address(int lane) {
    const int i = lane - 1;
    return "10.77." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

std::string Site::mac(int lane) {
    char text[18];
    // The lane number fills the last two bytes, high byte first: lane 300 is 0x012C and ends in
    // 01:2C. The buffer fits the 17 characters and the terminator.
    std::snprintf(text, sizeof text, "02:5A:00:00:%02X:%02X", (lane >> 8) & 0xFF, lane & 0xFF);
    return text;
}

std::string Site::spareAddress(int n) {
    return "10.77.200." + std::to_string(n);
}

int Site::laneOf(uint32_t device) const {
    // Widened to a signed type before subtracting, so an id below 1000 goes negative and gives 0
    // instead of wrapping to a large number.
    const long lane = static_cast<long>(device) - 1000;
    return lane >= 1 && lane <= lanes_ ? static_cast<int>(lane) : 0;
}

std::optional<std::string> Site::ask(int lane, const std::string& text,
                                     std::chrono::milliseconds timeout) {
    char name[32];
    std::snprintf(name, sizeof name, "/lane%03d.sock", lane);
    const sockaddr_un to = unixAddress(run_ + name);
    // An answer left over from an earlier question that timed out goes first.
    char buffer[65536];
    // MSG_DONTWAIT ends the loop as soon as the queue is empty. Without this step a late answer
    // would be taken as the reply to the new question.
    while (::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    if (::sendto(socket_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0) {
        return std::nullopt;
    }
    pollfd p{socket_, POLLIN, 0};
    // Both a time-out and a poll error count as no answer.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

nlohmann::json Site::report(int lane, std::chrono::milliseconds timeout) {
    const auto answer = ask(lane, "report", timeout);
    if (!answer) return nullptr;
    const auto doc = nlohmann::json::parse(*answer, nullptr, false);
    // Discarded JSON is not an object, so a malformed answer gives null just like a silent lane.
    if (!doc.is_object() || !doc.contains("devices") || doc["devices"].empty()) return nullptr;
    return doc["devices"][0];
}

std::vector<nlohmann::json> Site::reports() {
    std::vector<nlohmann::json> out;
    // Lane 3 is at index 2. Lanes are asked one after another, so each silent one adds the full
    // default time-out of 2 s.
    for (int lane = 1; lane <= lanes_; ++lane) out.push_back(report(lane));
    return out;
}

bool Site::act(int lane, const std::string& action) {
    const auto answer = ask(lane, action, std::chrono::seconds(2));
    if (!answer) return false;
    const auto doc = nlohmann::json::parse(*answer, nullptr, false);
    return doc.is_object() && doc.value("ok", false);
}

bool Site::net(const std::vector<std::string>& args) {
    std::vector<std::string> words = {ctl_};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings in words, so words must not change until the program has been
    // spawned.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string command;
    for (const auto& w : words) command += (command.empty() ? "" : " ") + w;
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, ctl_.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        std::fprintf(stderr, "site_host: cannot run %s: %s\n", command.c_str(),
                     std::strerror(spawned));
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child's status is collected.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::fprintf(stderr, "site_host: %s failed (status %d)\n", command.c_str(), status);
    return false;
}

std::string laneList(const std::vector<int>& lanes) {
    std::string out;
    // Each pass takes one run of consecutive numbers: for 1, 2, 3, 7 the first ends at index 2 and
    // writes 1-3, the second writes 7. The input is not sorted, so 2, 1 stays 2,1; an empty list
    // gives an empty string.
    for (std::size_t i = 0; i < lanes.size();) {
        std::size_t j = i;
        while (j + 1 < lanes.size() && lanes[j + 1] == lanes[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(lanes[i]);
        if (j > i) out += "-" + std::to_string(lanes[j]);
        i = j + 1;
    }
    return out;
}

}  // namespace site
