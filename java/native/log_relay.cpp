// Carries the SDK's log lines to a thread of the Java binding. The SDK calls
// its log callback on whichever thread writes the line, the link library's
// I/O threads among them, and no Java code may run there: lanesdk_log_line
// copies the line into a bounded queue and returns, and the binding's own
// thread takes the lines with lanesdk_log_take.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#define LANESDK_LOG_API extern "C" __attribute__((visibility("default")))

namespace {

// Lines beyond this wait in the file only: a stalled reader never holds up
// the SDK's threads.
constexpr std::size_t kMaxLines = 8192;

struct Line {
    int level;
    std::string text;
};

struct Relay {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Line> lines;
    bool reader_waiting = false;
    unsigned long long dropped = 0;
};

Relay& relay() {
    static Relay* instance =
        new Relay;  // never destroyed: SDK threads may log while the process ends
    return *instance;
}

}  // namespace

// The SDK_LogCallback: copies the line and returns; never blocks on the reader.
LANESDK_LOG_API void lanesdk_log_line(int level, const char* text, void* /*user_data*/) noexcept {
    if (text == nullptr) return;
    Relay& r = relay();
    bool wake = false;
    try {
        std::string copy(text);
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.lines.size() >= kMaxLines) {
            ++r.dropped;
            return;
        }
        r.lines.push_back(Line{level, std::move(copy)});
        wake = r.reader_waiting;
    } catch (...) {  // out of memory: the line is lost, the caller is not harmed
        std::lock_guard<std::mutex> lock(r.mutex);
        ++r.dropped;
        return;
    }
    if (wake) r.ready.notify_one();
}

// Waits up to timeout_ms for a line, then copies it into buffer (at most
// capacity - 1 bytes and a zero byte) and its level into *level. Returns the
// line's full length in bytes (more than capacity - 1 when it was cut), or -1
// when no line came in time or an argument is invalid.
LANESDK_LOG_API int lanesdk_log_take(char* buffer, int capacity, int* level,
                                     int timeout_ms) noexcept {
    if (buffer == nullptr || capacity < 1 || level == nullptr) return -1;
    Relay& r = relay();
    Line line;
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        if (r.lines.empty()) {
            r.reader_waiting = true;
            r.ready.wait_for(lock, std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0),
                             [&] { return !r.lines.empty(); });
            r.reader_waiting = false;
            if (r.lines.empty()) return -1;
        }
        line = std::move(r.lines.front());
        r.lines.pop_front();
    }
    const std::size_t n = std::min(line.text.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buffer, line.text.data(), n);
    buffer[n] = '\0';
    *level = line.level;
    return static_cast<int>(std::min<std::size_t>(line.text.size(), 0x7fffffff));
}

// Lines lost because the queue was full (or memory ran out) since the process began.
LANESDK_LOG_API unsigned long long lanesdk_log_dropped(void) noexcept {
    Relay& r = relay();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.dropped;
}
