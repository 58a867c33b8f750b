#include "common/log_base_impl.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/line_format.h"
#include "common/utf8_text.h"
#include "log4/log4_api.h"

namespace {

// A buffer grown past this for one long line is given back after it.
constexpr std::size_t kKeptSize = 64 * 1024;

// A line being formatted; the calling thread's own keeps its formats too.
struct LineBuffer {
    LineText text;
    std::unique_ptr<FormatCache> formats;
    bool busy = false;
};

// The calling thread's buffer, reused from line to line: reached through one
// plain thread-local pointer (a thread-local with a destructor costs a call
// on every use in a shared library), made on the thread's first line and
// given back when it ends. A hook that logs again, or a line written once the
// thread's end has begun (an exit handler), formats into a buffer of its own.
LineBuffer* const kLineBufferGone = reinterpret_cast<LineBuffer*>(alignof(LineBuffer));
thread_local LineBuffer* t_line = nullptr;

struct LineBufferOwner {
    bool made = false;
    ~LineBufferOwner() {
        if (t_line != kLineBufferGone) delete t_line;
        t_line = kLineBufferGone;
    }
};
thread_local LineBufferOwner t_line_owner;

// The thread's buffer, or null when it is gone or in use.
LineBuffer* threadBuffer() {
    LineBuffer* buffer = t_line;
    if (buffer == nullptr) {
        auto made = std::make_unique<LineBuffer>();
        made->formats = std::make_unique<FormatCache>();
        t_line_owner.made = true;  // registers the owner's end with the thread's
        buffer = t_line = made.release();
    }
    return buffer == kLineBufferGone || buffer->busy ? nullptr : buffer;
}

int levelOf(int priority) {
    if (priority <= LOG4_PRIORITY_ERROR) return 1;
    if (priority <= LOG4_PRIORITY_INFO) return 2;
    return 3;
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

}  // namespace

void LogHook::set(LogLineHook hook, void* user_data) {
    std::lock_guard<std::mutex> lock(setters_);
    if (hook == nullptr) {
        set_ = false;
        threshold_.store(INT_MIN);
        std::atomic_store(&target_, std::shared_ptr<const Target>());
        return;
    }
    std::atomic_store(&target_, std::shared_ptr<const Target>(new Target{hook, user_data}));
    set_ = true;
    threshold_.store(level_);
}

void LogHook::setThreshold(int threshold) {
    std::lock_guard<std::mutex> lock(setters_);
    level_ = threshold;
    if (set_) threshold_.store(threshold);
}

// The hook sees what the file shows: one line of UTF-8, its line breaks escaped.
void LogHook::call(int priority, const char* line) const {
    const std::shared_ptr<const Target> target = std::atomic_load(&target_);
    if (!target) return;
    target->function(levelOf(priority), line, target->user_data);
}

LogBaseImpl::LogBaseImpl(const char* category, const LogHook& hook)
    : category_(category), hook_(hook) {}

static_assert(LogBaseImpl::kError == LOG4_PRIORITY_ERROR &&
                  LogBaseImpl::kInfo == LOG4_PRIORITY_INFO &&
                  LogBaseImpl::kDebug == LOG4_PRIORITY_DEBUG,
              "the log library's priorities");

bool LogBaseImpl::keeps(int priority) const {
    return priority <= Log4Threshold() || priority <= hook_.threshold();
}

void LogBaseImpl::write(int priority, const char* format, va_list args) const {
    const bool to_file = priority <= Log4Threshold();
    const bool to_hook = priority <= hook_.threshold();
    if (!to_file && !to_hook) return;

    LineBuffer* own = threadBuffer();
    std::unique_ptr<LineBuffer> nested;
    if (own == nullptr) nested = std::make_unique<LineBuffer>();
    LineBuffer& buffer = own != nullptr ? *own : *nested;
    buffer.busy = true;
    LineText& text = buffer.text;
    text.clear();
    bool utf8 = false;
    if (appendFormatted(text, format, args, buffer.formats.get(), &utf8) && !text.empty()) {
        emit(priority, text, utf8, to_file, to_hook);
    }
    if (text.capacity() > kKeptSize) text.release();
    buffer.busy = false;
}

void LogBaseImpl::formatStem(LineText& stem, bool& utf8, const char* format, ...) const {
    LineBuffer* own = threadBuffer();
    va_list args;
    va_start(args, format);
    stem.clear();
    if (!appendFormatted(stem, format, args, own != nullptr ? own->formats.get() : nullptr,
                         &utf8)) {
        stem.clear();
        utf8 = true;
    }
    va_end(args);
}

void LogBaseImpl::writeStemmed(int priority, const LineText& stem, bool stem_utf8,
                               const char* tail_format, ...) const {
    const bool to_file = priority <= Log4Threshold();
    const bool to_hook = priority <= hook_.threshold();
    if (!to_file && !to_hook) return;

    LineBuffer* own = threadBuffer();
    std::unique_ptr<LineBuffer> nested;
    if (own == nullptr) nested = std::make_unique<LineBuffer>();
    LineBuffer& buffer = own != nullptr ? *own : *nested;
    buffer.busy = true;
    LineText& text = buffer.text;
    text.assign(stem.view());
    bool tail_utf8 = false;
    va_list args;
    va_start(args, tail_format);
    const bool formatted =
        appendFormatted(text, tail_format, args, buffer.formats.get(), &tail_utf8);
    va_end(args);
    // The stem and the tail are each whole: the line is UTF-8 when both are.
    if (formatted && !text.empty()) emit(priority, text, stem_utf8 && tail_utf8, to_file, to_hook);
    if (text.capacity() > kKeptSize) text.release();
    buffer.busy = false;
}

void LogBaseImpl::writeStemmedText(int priority, const LineText& stem, bool stem_utf8,
                                   std::string_view text, bool text_utf8) const {
    const bool to_file = priority <= Log4Threshold();
    const bool to_hook = priority <= hook_.threshold();
    if (!to_file && !to_hook) return;

    LineBuffer* own = threadBuffer();
    std::unique_ptr<LineBuffer> nested;
    if (own == nullptr) nested = std::make_unique<LineBuffer>();
    LineBuffer& buffer = own != nullptr ? *own : *nested;
    buffer.busy = true;
    LineText& line = buffer.text;
    line.assign(stem.view());
    line.append(text.data(), text.size());
    if (!line.empty()) emit(priority, line, stem_utf8 && text_utf8, to_file, to_hook);
    if (line.capacity() > kKeptSize) line.release();
    buffer.busy = false;
}

void LogBaseImpl::emit(int priority, LineText& text, bool utf8, bool to_file, bool to_hook) const {
    // A device's bytes quoted in a line may break UTF-8: they are replaced.
    // The library escapes line breaks in the file itself; the hook is given
    // the line as the file shows it.
    if (!utf8 && validUtf8Prefix(text.view()) != text.size()) {
        text.assign(withInvalidUtf8Replaced(text.view()));
    }
    // A NUL (a %c of 0) ends the line, as it always did; a line known to be
    // UTF-8 holds none, and its length goes with it.
    const char* line = text.c_str();
    if (to_file) {
        if (utf8) {
            Log4WriteLength(category_, priority, line, text.size());
        } else {
            Log4Write(category_, priority, line);
        }
    }
    if (to_hook) {
        const std::size_t shown = std::strlen(line);
        if (std::memchr(line, '\n', shown) == nullptr &&
            std::memchr(line, '\r', shown) == nullptr) {
            hook_.call(priority, line);
        } else {
            hook_.call(priority, escapedLineBreaks(line, shown).c_str());
        }
    }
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
