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

}  // namespace

// A line being formatted or packed; the calling thread's own keeps its formats too.
struct log_detail::LineBuffer {
    LineText text;
    LineText pack;
    std::unique_ptr<FormatCache> formats;
    bool busy = false;
};

namespace {

using log_detail::LineBuffer;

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

namespace {

constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

// Marks a line buffer in use for as long as it lives.
class BusyBuffer {
  public:
    explicit BusyBuffer(LineBuffer& buffer) : buffer_(buffer) { buffer_.busy = true; }
    ~BusyBuffer() { buffer_.busy = false; }
    BusyBuffer(const BusyBuffer&) = delete;
    BusyBuffer& operator=(const BusyBuffer&) = delete;

  private:
    LineBuffer& buffer_;
};

std::size_t renderInto(const void* record, std::size_t size, char* out, std::size_t out_size) {
    LineBuffer* own = threadBuffer();
    std::unique_ptr<LineBuffer> nested;
    if (own == nullptr) {
        nested = std::make_unique<LineBuffer>();
        nested->formats = std::make_unique<FormatCache>();
    }
    LineBuffer& buffer = own != nullptr ? *own : *nested;
    const BusyBuffer busy(buffer);
    LineText& text = buffer.text;
    text.clear();
    const char* at = static_cast<const char*>(record);
    const char* const end = at + size;
    bool utf8 = true;
    bool whole = true;
    while (at < end && whole) {
        bool piece_utf8 = false;
        whole = renderPacked(text, at, end, *buffer.formats, piece_utf8);
        utf8 = utf8 && piece_utf8;
    }
    std::size_t length = kNoLine;  // a line with no text is not written, as before
    if (whole && !text.empty()) {
        if (!utf8 && validUtf8Prefix(text.view()) != text.size()) {
            text.assign(withInvalidUtf8Replaced(text.view()));
        }
        // A NUL (a %c of 0) ends the line, as it always did.
        const char* const line = text.c_str();
        length = utf8 ? text.size() : std::strlen(line);
        std::memcpy(out, line, length < out_size ? length : out_size);
    }
    if (text.capacity() > kKeptSize) text.release();
    return length;
}

// Makes the text of a line that Line packed, on the log library's writer
// thread: the pieces in turn, its invalid UTF-8 replaced, up to its first NUL.
// Called through a C function pointer: nothing it raises leaves it, a line
// that cannot be made (no memory) is not written.
std::size_t renderPackedLine(const void* record, std::size_t size, char* out,
                             std::size_t out_size) {
    try {
        return renderInto(record, size, out, out_size);
    } catch (...) {
        return kNoLine;
    }
}

}  // namespace

bool LogBaseImpl::keeps(int priority) const {
    return priority <= Log4Threshold() || priority <= hook_.threshold();
}

void LogBaseImpl::write(int priority, const char* format, va_list args) const {
    Line line(this, priority);
    line.addArgs(format, args);
    line.end();
}

LogBaseImpl::Line::Line(const LogBaseImpl* logger, int priority)
    : logger_(logger), priority_(priority) {
    if (logger_ == nullptr) return;
    to_file_ = priority <= Log4Threshold();
    to_hook_ = priority <= logger_->hook_.threshold();
    if (!to_file_ && !to_hook_) return;
    buffer_ = threadBuffer();
    if (buffer_ == nullptr) {
        nested_ = std::make_unique<LineBuffer>();
        buffer_ = nested_.get();
    }
    buffer_->busy = true;
    buffer_->text.clear();
    buffer_->pack.clear();
    // The hook needs the text now; a line for the file alone is made later.
    packing_ = !to_hook_ && buffer_->formats != nullptr;
}

LogBaseImpl::Line::~Line() {
    if (buffer_ == nullptr) return;
    for (LineText* text : {&buffer_->text, &buffer_->pack}) {
        if (text->capacity() > kKeptSize) text->release();
    }
    buffer_->busy = false;
}

void LogBaseImpl::Line::add(const char* format, ...) {
    va_list args;
    va_start(args, format);
    addArgs(format, args);
    va_end(args);
}

void LogBaseImpl::Line::addArgs(const char* format, va_list args) {
    if (buffer_ == nullptr || failed_ || ended_) return;
    if (packing_) {
        if (packFormatted(buffer_->pack, format, args, *buffer_->formats)) return;
        // A format that is not packed: what is packed is formatted now, and so is the rest.
        packing_ = false;
        const char* at = buffer_->pack.view().data();
        const char* const end = at + buffer_->pack.size();
        while (at < end) {
            bool utf8 = false;
            if (!renderPacked(buffer_->text, at, end, *buffer_->formats, utf8)) {
                failed_ = true;
                return;
            }
            utf8_ = utf8_ && utf8;
        }
    }
    bool utf8 = false;
    if (!appendFormatted(buffer_->text, format, args, buffer_->formats.get(), &utf8)) {
        failed_ = true;  // as one format of all the pieces would be refused
        return;
    }
    utf8_ = utf8_ && utf8;
}

void LogBaseImpl::Line::end() {
    if (buffer_ == nullptr || failed_ || ended_) return;
    ended_ = true;
    if (packing_) {
        if (!buffer_->pack.empty()) {
            Log4WriteLater(logger_->category_, priority_, &renderPackedLine,
                           buffer_->pack.view().data(), buffer_->pack.size());
        }
        return;
    }
    if (!buffer_->text.empty()) {
        logger_->emit(priority_, buffer_->text, utf8_, to_file_, to_hook_);
    }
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
