/*
 * Turns the log library's C entry points into an in-memory record that tests can query.
 * Log4WriteLength and Log4WriteLater both reduce their input to a terminated string and pass it to
 * Log4Write, which either counts a flush or stores one LogLine and wakes waiting tests. The query
 * functions of FakeLog read the same LogState under its mutex, and those that return lines hand
 * out copies, so a test can inspect them while other threads keep logging.
 */
#include "fakes/fake_log.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "log4/log4_api.h"

namespace fake {
namespace {

struct LogState {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<LogLine> lines;
    int init_calls = 0;
    int last_init_argument = -1;
    int flushes = 0;
};

LogState& state() {
    static LogState* const s = new LogState();  // outlives every thread
    return *s;
}

// Cuts after the first closing bracket: "[a.cpp:10:f]ready" gives "ready", and a space after the
// bracket would stay. Text that does not start with a bracket, or never closes it, comes back
// whole.
std::string stripPrefix(const std::string& text) {
    if (text.empty() || text[0] != '[') return text;
    const auto end = text.find(']');
    return end == std::string::npos ? text : text.substr(end + 1);
}

}  // namespace

std::vector<LogLine> FakeLog::lines() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().lines;
}

std::vector<std::string> FakeLog::messages(int priority) {
    std::vector<std::string> out;
    for (const LogLine& line : lines()) {
        if (priority == 0 || line.priority == priority) out.push_back(line.message);
    }
    return out;
}

// Drops only the lines. The init count, last init argument and flush count run on, so a test that
// needs a fresh count must compare with an earlier value.
void FakeLog::clear() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().lines.clear();
}

int FakeLog::initCalls() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().init_calls;
}

int FakeLog::lastInitArgument() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().last_init_argument;
}

int FakeLog::flushes() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().flushes;
}

bool FakeLog::has(const std::string& text, int priority) {
    for (const LogLine& line : lines()) {
        if (line.message == text && (priority == 0 || line.priority == priority)) return true;
    }
    return false;
}

bool FakeLog::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(state().mutex);
    // The predicate scans all kept lines, so one written before this call satisfies it at once. It
    // reads the vector directly because the mutex is already held here; calling lines() or has()
    // would lock it a second time.
    return state().cond.wait_for(lock, timeout, [&] {
        for (const LogLine& line : state().lines) {
            if (line.message == text) return true;
        }
        return false;
    });
}

}  // namespace fake

extern "C" {

int Log4Init(int config) {
    std::lock_guard<std::mutex> lock(fake::state().mutex);
    ++fake::state().init_calls;
    fake::state().last_init_argument = config;
    return 0;
}

// The line need not be terminated: length 5 of "hello world" is stored as "hello". A null line is
// passed on as null, so it still counts as a flush.
int Log4WriteLength(const char* category, int priority, const char* line, size_t length) {
    if (line == nullptr) return Log4Write(category, priority, nullptr);
    return Log4Write(category, priority, std::string(line, length).c_str());
}

// As the writer thread would, but at once: the text is the line.
int Log4WriteLater(const char* category, int priority, Log4Render render, const void* record,
                   size_t size) {
    std::string text(256, '\0');
    // A result above the buffer size is the space needed: for 300, the 256-byte buffer grows to
    // 300 and the record is rendered again.
    std::size_t length = render(record, size, &text[0], text.size());
    // Must come before the size comparison, since -1 as size_t is the largest value and would be
    // taken for a length to allocate. Nothing is logged in this case.
    if (length == static_cast<std::size_t>(-1)) return 0;
    if (length > text.size()) {
        text.resize(length);
        length = render(record, size, &text[0], text.size());
    }
    text.resize(length);
    return Log4Write(category, priority, text.c_str());
}

int Log4Write(const char* category, int priority, const char* line) {
    if (line == nullptr) {  // a flush request
        std::lock_guard<std::mutex> lock(fake::state().mutex);
        ++fake::state().flushes;
        return 0;
    }
    fake::LogLine entry;
    entry.priority = priority;
    entry.category = category != nullptr ? category : "";
    entry.text = line != nullptr ? line : "";
    entry.message = fake::stripPrefix(entry.text);
    {
        std::lock_guard<std::mutex> lock(fake::state().mutex);
        fake::state().lines.push_back(std::move(entry));
    }
    fake::state().cond.notify_all();
    return 0;
}

// Measures on a copy because vsnprintf consumes the list, and the caller may still need its own
// for the real formatting. The result excludes the terminator.
int _vscprintf(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return length;
}

}  // extern "C"

// Run-time controls of the log library: the double keeps every line.
extern "C" {

// The largest int, so no priority number lies above the threshold.
int Log4Threshold(void) {
    return 2147483647;
}
int Log4SetLevel(int) {
    return 0;
}
int Log4SetDirectory(const char* directory, char* reason, int reason_size) {
    if (directory != nullptr && *directory != '\0') return 0;
    // The reason is optional, and snprintf cuts it to fit: a size of 5 yields "no d" and the
    // terminator.
    if (reason != nullptr && reason_size > 0)
        std::snprintf(reason, static_cast<std::size_t>(reason_size), "no directory");
    return -1;
}

}  // extern "C"
