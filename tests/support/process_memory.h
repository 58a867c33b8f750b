// What the test process holds in memory, for tests that bound its growth.
#ifndef TESTS_SUPPORT_PROCESS_MEMORY_H
#define TESTS_SUPPORT_PROCESS_MEMORY_H

#include <fstream>
#include <string>

namespace testsupport {

/// The process's resident set in KiB (VmRSS), or -1 when it cannot be read.
inline long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long kib = 0;
        if (key == "VmRSS:" && status >> kib) return kib;
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

}  // namespace testsupport

#endif  // TESTS_SUPPORT_PROCESS_MEMORY_H
