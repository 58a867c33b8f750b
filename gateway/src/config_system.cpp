// The checks of a configuration against this host: the files it reads, the
// folders it writes and the addresses it binds, so that --check-config finds
// what start would trip over.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"

namespace lanegw {

namespace {

// Works on the text alone: "/var/lib/q.db" gives "/var/lib", "/q.db" gives "/" and a bare "q.db"
// gives ".", the working folder. Repeated calls end at "/" or ".", which the loop in
// writableFolder relies on.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// stat follows symbolic links, so a link to a folder counts as a folder. A failed stat, whatever
// its cause, counts as no.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// An empty path means that the setting is not used. Anything but a regular file, a folder for
// instance, is reported as no file, and one path gives at most one problem.
void readable(const char* setting, const std::string& path, std::vector<std::string>& problems) {
    if (path.empty()) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        problems.push_back(std::string(setting) + ": no file " + path);
    else if (::access(path.c_str(), R_OK) != 0)
        problems.push_back(std::string(setting) + ": " + path + " cannot be read by this user");
}

/// A folder that exists and can be written, or can be made under one that can.
void writableFolder(const char* setting, const std::string& dir,
                    std::vector<std::string>& problems) {
    // Climbs to the nearest ancestor that exists: when only /var/log is there, /var/log/lanegw/sdk
    // is judged by /var/log.
    std::string d = dir;
    while (!exists(d) && d != "/" && d != ".") d = parentOf(d);
    if (!isDirectory(d))
        problems.push_back(std::string(setting) + ": " + d + " is not a folder");
    else if (::access(d.c_str(), W_OK | X_OK) != 0)
        problems.push_back(std::string(setting) + ": " + d + " cannot be written by this user");
}

// The buffer has the size of an IPv6 address, so either family fits. inet_pton resolves nothing,
// so a host name is refused.
bool ipAddress(const std::string& s) {
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

// Appends to problems without clearing it and goes on after a finding, so one run can report
// several settings.
void checkSystem(const Config& c, std::vector<std::string>& problems) {
    readable("broker.tls.ca_file", c.broker.ca_file, problems);
    readable("broker.tls.cert_file", c.broker.cert_file, problems);
    readable("broker.tls.key_file", c.broker.key_file, problems);
    // The chain stops at its first finding. Unlike the log folder, the queue's folder must exist
    // already, because SQLite creates the file but not the folders above it.
    if (!c.queue.path.empty()) {
        if (isDirectory(c.queue.path))
            problems.push_back("queue.path: " + c.queue.path + " is a folder, not a file");
        else if (exists(c.queue.path) && ::access(c.queue.path.c_str(), R_OK | W_OK) != 0)
            problems.push_back("queue.path: " + c.queue.path + " cannot be written by this user");
        else if (!isDirectory(parentOf(c.queue.path)))
            problems.push_back("queue.path: no folder " + parentOf(c.queue.path));
        else if (::access(parentOf(c.queue.path).c_str(), W_OK | X_OK) != 0)
            problems.push_back("queue.path: " + parentOf(c.queue.path) +
                               " cannot be written by this user (the queue keeps files beside it)");
    }
    if (!c.sdk.log_dir.empty()) writableFolder("sdk.log_dir", c.sdk.log_dir, problems);
    if (!c.sdk.bind_address.empty() && !ipAddress(c.sdk.bind_address))
        problems.push_back("sdk.bind_address: '" + c.sdk.bind_address + "' is not an IP address");
    if (!c.sdk.udp_target.empty()) {
        const std::string host = c.sdk.udp_target.substr(0, c.sdk.udp_target.rfind(':'));
        if (!ipAddress(host))
            problems.push_back("sdk.udp_target: '" + host + "' is not an IP address");
    }
    // Port 0 turns the endpoint off, so its address does not matter then.
    if (c.metrics_port != 0 && !ipAddress(c.metrics_address))
        problems.push_back("metrics.address: '" + c.metrics_address + "' is not an IP address");
}

}  // namespace lanegw
