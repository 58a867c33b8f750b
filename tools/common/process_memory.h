// What this process holds in memory, for tests and benchmarks that bound or
// measure its growth.
#ifndef TOOLS_COMMON_PROCESS_MEMORY_H
#define TOOLS_COMMON_PROCESS_MEMORY_H

#include <unistd.h>

#include <cstdio>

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

}  // namespace common

#endif  // TOOLS_COMMON_PROCESS_MEMORY_H
