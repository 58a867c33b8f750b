#include "core/log_base_impl.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "log4/log4_api.h"

namespace {

constexpr std::size_t kFirstSize = 1024;
// A buffer grown past this for one long line is given back after it.
constexpr std::size_t kKeptSize = 64 * 1024;

struct Hook {
    LogLineHook function;
    void* user_data;
};

// Read on every line: the threshold in force, INT_MIN while there is no hook.
std::atomic<int> g_hook_threshold{INT_MIN};
// The setters agree under this mutex; the writing threads only read atomics.
std::mutex g_hook_setters;
int g_hook_level = INT_MAX;  // the threshold set for the hook
bool g_hook_set = false;
std::shared_ptr<const Hook> g_hook;  // through std::atomic_load / atomic_store
std::atomic<const LogBaseImpl*> g_active{nullptr};

// The calling thread's line; a hook that logs again formats into a buffer of
// its own.
struct LineBuffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    bool busy = false;

    ~LineBuffer();

    bool ensure(std::size_t needed) {
        if (needed <= size) return true;
        std::size_t grown = size == 0 ? kFirstSize : size;
        while (grown < needed) grown *= 2;
        data.reset(new (std::nothrow) char[grown]);
        size = data ? grown : 0;
        return data != nullptr;
    }
};
thread_local LineBuffer t_line;
// Set once the thread's buffer is destroyed: a line written later by the same
// thread (from an exit handler) formats into a buffer of its own.
thread_local bool t_line_gone = false;

LineBuffer::~LineBuffer() {
    if (this == &t_line) t_line_gone = true;
}

int levelOf(int priority) {
    if (priority <= LOG4_PRIORITY_ERROR) return 1;
    if (priority <= LOG4_PRIORITY_INFO) return 2;
    return 3;
}

// Formats into `buffer`; the length, or 0 or less when there is no line.
int formatInto(LineBuffer& buffer, const char* format, va_list args) {
    if (!buffer.ensure(kFirstSize)) return -1;
    va_list first;
    va_copy(first, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::vsnprintf(buffer.data.get(), buffer.size, format, first);
    va_end(first);
    if (length <= 0 || static_cast<std::size_t>(length) < buffer.size) return length;
    // Longer than the buffer: grow it once to the whole line.
    if (!buffer.ensure(static_cast<std::size_t>(length) + 1)) return -1;
    std::vsnprintf(buffer.data.get(), buffer.size, format, args);
#pragma GCC diagnostic pop
    return length;
}

// The line with each line break written as a backslash and n or r, as the log
// library writes it into the file.
std::string escapedLineBreaks(const char* text, std::size_t length) {
    std::string out;
    out.reserve(length + 16);
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            out += "\\n";
        } else if (text[i] == '\r') {
            out += "\\r";
        } else {
            out += text[i];
        }
    }
    return out;
}

// The hook sees what the file shows: one line, its line breaks escaped.
void callHook(int priority, const char* line, std::size_t length) {
    const std::shared_ptr<const Hook> hook = std::atomic_load(&g_hook);
    if (!hook) return;
    if (std::memchr(line, '\n', length) == nullptr && std::memchr(line, '\r', length) == nullptr) {
        hook->function(levelOf(priority), line, hook->user_data);
    } else {
        hook->function(levelOf(priority), escapedLineBreaks(line, length).c_str(), hook->user_data);
    }
}

}  // namespace

LogBaseImpl::LogBaseImpl(const char* category) : category_(category) {
    const LogBaseImpl* none = nullptr;
    g_active.compare_exchange_strong(none, this);
}

const LogBaseImpl* LogBaseImpl::active() {
    return g_active.load(std::memory_order_acquire);
}

void LogBaseImpl::setLineHook(LogLineHook hook, void* user_data) {
    std::lock_guard<std::mutex> lock(g_hook_setters);
    if (hook == nullptr) {
        g_hook_set = false;
        g_hook_threshold.store(INT_MIN);
        std::atomic_store(&g_hook, std::shared_ptr<const Hook>());
        return;
    }
    std::atomic_store(&g_hook, std::shared_ptr<const Hook>(new Hook{hook, user_data}));
    g_hook_set = true;
    g_hook_threshold.store(g_hook_level);
}

void LogBaseImpl::setLineHookThreshold(int threshold) {
    std::lock_guard<std::mutex> lock(g_hook_setters);
    g_hook_level = threshold;
    if (g_hook_set) g_hook_threshold.store(threshold);
}

void LogBaseImpl::write(int priority, const char* format, va_list args) const {
    const bool to_file = priority <= Log4Threshold();
    const bool to_hook = priority <= g_hook_threshold.load(std::memory_order_relaxed);
    if (!to_file && !to_hook) return;

    LineBuffer nested;
    LineBuffer& buffer = (t_line_gone || t_line.busy) ? nested : t_line;
    buffer.busy = true;
    const int length = formatInto(buffer, format, args);
    if (length > 0) {
        const char* line = buffer.data.get();
        if (to_file) Log4Write(category_, priority, line);
        if (to_hook) callHook(priority, line, static_cast<std::size_t>(length));
    }
    if (buffer.size > kKeptSize) {
        buffer.data.reset();
        buffer.size = 0;
    }
    buffer.busy = false;
}

void LogBaseImpl::Info(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    write(LOG4_PRIORITY_INFO, format, args);
    va_end(args);
}

void LogBaseImpl::Debug(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    write(LOG4_PRIORITY_DEBUG, format, args);
    va_end(args);
}

void LogBaseImpl::Error(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    write(LOG4_PRIORITY_ERROR, format, args);
    va_end(args);
}
