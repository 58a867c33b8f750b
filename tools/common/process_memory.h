// What this process holds in memory, for tests and benchmarks that bound or
// measure its growth.
#ifndef TOOLS_COMMON_PROCESS_MEMORY_H
#define TOOLS_COMMON_PROCESS_MEMORY_H

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace common {

/// The process's resident memory in bytes, 0 when it cannot be read.
inline long residentBytes() {
    long pages = 0;
    long resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * ::sysconf(_SC_PAGESIZE);
}

/// The same in KiB.
inline long residentKiB() {
    return residentBytes() / 1024;
}

/// What another process has used so far: CPU time and memory.
struct ProcessUsage {
    double cpu_s = 0;    // user and system time
    long rss_kib = 0;    // resident now
    long peak_kib = 0;   // resident at most (VmHWM)
    bool known = false;  // false when the process is gone
};

/// The usage of process pid, read from /proc.
inline ProcessUsage processUsage(pid_t pid) {
    ProcessUsage u;
    const std::string base = "/proc/" + std::to_string(pid);
    if (FILE* f = std::fopen((base + "/stat").c_str(), "r")) {
        char line[1024] = {};
        if (std::fgets(line, sizeof line, f) != nullptr) {
            // After the command name in parentheses: field 3 on; utime and stime are 14 and 15.
            const char* p = std::strrchr(line, ')');
            unsigned long utime = 0, stime = 0;
            if (p != nullptr &&
                std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                            &stime) == 2) {
                u.cpu_s = static_cast<double>(utime + stime) /
                          static_cast<double>(::sysconf(_SC_CLK_TCK));
                u.known = true;
            }
        }
        std::fclose(f);
    }
    if (FILE* f = std::fopen((base + "/status").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            std::sscanf(line, "VmRSS: %ld", &u.rss_kib);
            std::sscanf(line, "VmHWM: %ld", &u.peak_kib);
        }
        std::fclose(f);
    }
    return u;
}

}  // namespace common

#endif  // TOOLS_COMMON_PROCESS_MEMORY_H
