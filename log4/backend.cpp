#include "backend.h"

#include "line_formatter.h"
#include "settings.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace log4::detail {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kFileName = "VIVavevadaZID.log";
constexpr std::size_t kMaxFileBytes = 10 * 1024 * 1024;
constexpr std::size_t kRotatedFiles = 4;  // plus the current one: five files in all
constexpr std::size_t kFileBuffer = 256 * 1024;
// The ring between the callers and the writer: some 7,000 lines of the SDK.
constexpr std::size_t kRingBytes = 1u << 20;
constexpr std::chrono::seconds kFlushInterval{1};
// How long the writer waits for more lines after a batch before it sleeps (a
// ring filling past half wakes it before that), and how long it waits for a
// line whose caller has claimed its room but not yet filled it.
constexpr std::chrono::milliseconds kLinger{10};
constexpr std::chrono::microseconds kLineBeingWritten{20};
// A caller that finds the ring full looks again after this, or when woken.
constexpr std::chrono::milliseconds kRoomRetry{1};
// Bounds the wait at exit and for an explicit flush, should the disk hang.
constexpr std::chrono::milliseconds kFlushLimit{5000};

std::atomic<Backend*> g_backend{nullptr};

// What the run-time entry points set before the backend existed; guarded by
// g_overrides_mutex, which also covers creating the backend.
struct Overrides {
    std::optional<spdlog::level::level_enum> level;
    std::optional<std::string> directory;
};
std::mutex g_overrides_mutex;
Overrides g_overrides;

// The rotating file under `directory`, or null with the reason. Its stream
// writes through a buffer of its own, set up (and touched) once, reused by
// every file the sink rotates to: a few large writes, not one per 4 KiB.
spdlog::sink_ptr openFileSink(const std::string& directory, std::string& reason) {
    if (!prepareDirectory(directory, reason)) return nullptr;
    const std::string path = directory + "/" + kFileName;
    try {
        spdlog::file_event_handlers handlers;
        auto buffer = std::make_shared<std::vector<char>>(kFileBuffer);
        handlers.after_open = [buffer](const spdlog::filename_t&, std::FILE* file) {
            std::setvbuf(file, buffer->data(), _IOFBF, buffer->size());
        };
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_st>(
            path, kMaxFileBytes, kRotatedFiles, false, handlers);
        sink->set_formatter(std::make_unique<LineFormatter>());
        return sink;
    } catch (const std::exception& e) {
        reason = e.what();
        return nullptr;
    }
}

// Line breaks in the line: each is written as a backslash and n or r, so that
// a line of the caller stays one line of the file.
std::size_t lineBreaks(const char* line, std::size_t length) {
    std::size_t count = 0;
    for (const char wanted : {'\n', '\r'}) {
        const char* at = line;
        const char* const end = line + length;
        while ((at = static_cast<const char*>(std::memchr(at, wanted, end - at))) != nullptr) {
            ++count;
            ++at;
        }
    }
    return count;
}

char* copyEscaped(char* out, const char* line, std::size_t length, std::size_t breaks) {
    if (breaks == 0) {
        std::memcpy(out, line, length);
        return out + length;
    }
    const char* const end = line + length;
    while (line != end) {
        const auto left = static_cast<std::size_t>(end - line);
        const char* brk = end;
        for (const char wanted : {'\n', '\r'}) {
            const auto* found = static_cast<const char*>(std::memchr(line, wanted, left));
            if (found != nullptr && found < brk) brk = found;
        }
        std::memcpy(out, line, static_cast<std::size_t>(brk - line));
        out += brk - line;
        if (brk == end) break;
        *out++ = '\\';
        *out++ = *brk == '\n' ? 'n' : 'r';
        line = brk + 1;
    }
    return out;
}

}  // namespace

bool prepareDirectory(const std::string& directory, std::string& reason) {
    std::error_code error;
    const std::filesystem::path path(directory);
    if (std::filesystem::is_directory(path, error)) return true;
    std::filesystem::create_directories(path, error);
    if (!error && std::filesystem::is_directory(path, error)) return true;
    if (!error) error = std::make_error_code(std::errc::not_a_directory);
    reason = "cannot create the log directory \"" + directory + "\": " + error.message();
    return false;
}

int thresholdOf(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::off:
            return INT_MIN;
        case spdlog::level::critical:
        case spdlog::level::err:
            return 300;
        case spdlog::level::warn:
        case spdlog::level::info:
            return 600;
        default:
            return INT_MAX;
    }
}

void overrideLevel(spdlog::level::level_enum level) {
    std::lock_guard<std::mutex> lock(g_overrides_mutex);
    g_overrides.level = level;
    if (Backend* backend = Backend::existing()) backend->setLevel(level);
}

void overrideDirectory(const std::string& directory) {
    std::lock_guard<std::mutex> lock(g_overrides_mutex);
    g_overrides.directory = directory;
}

Backend* Backend::instance() noexcept {
    static Backend* const backend = create();
    return backend;
}

Backend* Backend::existing() noexcept {
    return g_backend.load(std::memory_order_acquire);
}

Backend* Backend::create() noexcept {
    try {
        std::lock_guard<std::mutex> lock(g_overrides_mutex);
        auto* backend = new Backend;
        g_backend.store(backend, std::memory_order_release);
        std::atexit(&Backend::flushAtExit);
        return backend;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "log4: logging is off: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "log4: logging is off\n");
    }
    return nullptr;
}

// Runs under g_overrides_mutex (see create()).
Backend::Backend() : ring_(kRingBytes) {
    Settings settings = readSettings();
    for (const std::string& warning : settings.warnings) {
        std::fprintf(stderr, "log4: %s\n", warning.c_str());
    }
    if (g_overrides.level) settings.level = *g_overrides.level;
    if (g_overrides.directory) settings.directory = *g_overrides.directory;

    std::string reason;
    file_sink_ = openFileSink(settings.directory, reason);
    if (!file_sink_)
        std::fprintf(stderr, "log4: %s; log lines go to standard error\n", reason.c_str());
    copy_to_stderr_ = settings.copy_to_stderr;
    rebuildSinks();
    setLevel(settings.level);
    std::thread([this] { run(); }).detach();
}

void Backend::setLevel(spdlog::level::level_enum level) {
    level_.store(level, std::memory_order_relaxed);
    threshold_.store(thresholdOf(level), std::memory_order_relaxed);
}

bool Backend::setDirectory(const std::string& directory, std::string& reason) {
    spdlog::sink_ptr file = openFileSink(directory, reason);
    if (!file) return false;
    // The lines written so far stay with the old file.
    flushAndWait(kFlushLimit);
    std::lock_guard<std::mutex> lock(sinks_mutex_);
    if (file_sink_) file_sink_->flush();
    file_sink_ = std::move(file);
    rebuildSinks();
    return true;
}

void Backend::rebuildSinks() {
    sinks_.clear();
    if (file_sink_) sinks_.push_back(file_sink_);
    if (copy_to_stderr_ || !file_sink_) {
        if (!stderr_sink_) {
            stderr_sink_ = std::make_shared<spdlog::sinks::stderr_sink_st>();
            stderr_sink_->set_formatter(std::make_unique<LineFormatter>());
        }
        sinks_.push_back(stderr_sink_);
    }
}

// The bytes of a line to be rendered: the category's length and text, the
// render function, then the caller's record.
enum Form : uint8_t { kTextForm = 0, kRenderForm = 1 };

int Backend::write(const char* category, int priority, const char* line, std::size_t length) {
    const spdlog::level::level_enum level = levelForPriority(priority);
    if (level < level_.load(std::memory_order_relaxed)) return 0;
    LineMeta meta;
    meta.level = static_cast<uint8_t>(level);
    meta.form = kTextForm;
    const std::size_t category_length =
        category != nullptr && *category != '\0' ? std::strlen(category) : 0;
    const std::size_t record_length = (category_length != 0 ? category_length + 3 : 0) + length;
    // The text as given: its line breaks are escaped by the writer.
    return put(meta, record_length, [&](char* out) {
        if (category_length != 0) {
            *out++ = '[';
            std::memcpy(out, category, category_length);
            out += category_length;
            *out++ = ']';
            *out++ = ' ';
        }
        std::memcpy(out, line, length);
    });
}

int Backend::writeLater(const char* category, int priority, Log4Render render_fn,
                        const void* record, std::size_t size) {
    const spdlog::level::level_enum level = levelForPriority(priority);
    if (level < level_.load(std::memory_order_relaxed)) return 0;
    LineMeta meta;
    meta.level = static_cast<uint8_t>(level);
    meta.form = kRenderForm;
    const uint16_t category_length = static_cast<uint16_t>(
        category != nullptr ? std::min<std::size_t>(std::strlen(category), 0xFFFF) : 0);
    const std::size_t length = sizeof category_length + category_length + sizeof render_fn + size;
    return put(meta, length, [&](char* out) {
        std::memcpy(out, &category_length, sizeof category_length);
        out += sizeof category_length;
        std::memcpy(out, category, category_length);
        out += category_length;
        std::memcpy(out, &render_fn, sizeof render_fn);
        out += sizeof render_fn;
        if (size != 0) std::memcpy(out, record, size);
    });
}

template <typename Fill>
int Backend::put(const LineMeta& line_meta, std::size_t length, Fill&& fill) {
    LineMeta meta = line_meta;
    meta.time = spdlog::log_clock::now().time_since_epoch().count();
    meta.thread = spdlog::details::os::thread_id();
    while (!ring_.tryPut(meta, length, fill)) waitForRoom();
    // A sleeping writer is woken by the first line. A lingering one comes back
    // by itself, so it is woken only by an error line (flushed at once) or a
    // ring that fills up. One signal then serves the whole batch. The ring's
    // claim and this load are sequentially consistent, as are the writer's
    // announcing its rest and its looking at the ring again: one of the two
    // sees the other.
    const int seen = writer_.load();
    if (seen == kAsleep ||
        (seen == kLingering && (meta.level == spdlog::level::err || ring_.filling()))) {
        wakeWriter(seen);
    }
    // Once the process is ending nothing flushes later, so each line waits for itself.
    if (exiting_.load(std::memory_order_acquire)) return flushAndWait(kFlushLimit) ? 0 : -1;
    return 0;
}

void Backend::wakeWriter(int seen) {
    // Of the callers that saw it resting, one signals.
    if (!writer_.compare_exchange_strong(seen, kBusy)) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_requested_ = true;
    }
    wake_cv_.notify_one();
}

void Backend::waitForRoom() {
    room_waiters_.fetch_add(1);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_requested_ = true;
        wake_cv_.notify_one();
        room_cv_.wait_for(lock, kRoomRetry);
    }
    room_waiters_.fetch_sub(1);
}

bool Backend::flushAndWait(std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t target = ring_.claimed();
    if (flushed_ >= target) return true;
    if (flush_wanted_ < target) flush_wanted_ = target;
    wake_requested_ = true;
    wake_cv_.notify_one();
    return flushed_cv_.wait_until(lock, deadline, [&] { return flushed_ >= target; });
}

void Backend::run() {
    ::pthread_setname_np(::pthread_self(), "log4-writer");
    auto last_flush = SteadyClock::now();
    uint64_t flushed = 0;
    for (;;) {
        bool error = false;
        const std::size_t lines = writeReady(error);
        const uint64_t written = ring_.readUpTo();
        uint64_t wanted = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wanted = flush_wanted_;
        }
        if (written > flushed &&
            (error || wanted > flushed || SteadyClock::now() - last_flush >= kFlushInterval)) {
            flushWritten(written);
            flushed = written;
            last_flush = SteadyClock::now();
        }
        if (lines > 0) continue;
        if (ring_.claimed() != written) {
            // A caller has claimed room and is still filling it.
            std::this_thread::sleep_for(kLineBeingWritten);
            continue;
        }
        // Nothing new: linger, the lines that come meanwhile are taken at its
        // end all together; quiet for a whole linger, put what is written on
        // disk and sleep until a line comes.
        if (!idle(kLingering, &kLinger)) continue;
        if (written > flushed) {
            flushWritten(written);
            flushed = written;
            last_flush = SteadyClock::now();
        }
        idle(kAsleep, nullptr);
    }
}

std::size_t Backend::writeReady(bool& error) {
    const uint64_t before = ring_.readUpTo();
    std::size_t lines = 0;
    {
        std::lock_guard<std::mutex> lock(sinks_mutex_);
        lines = ring_.read([&](const LineMeta& meta, std::string_view text) {
            try {
                if (meta.form == kRenderForm && !render(text, text)) return;  // no line at all
                // A line of the caller stays one line of the file.
                if (const std::size_t breaks = lineBreaks(text.data(), text.size())) {
                    escaped_.resize(text.size() + breaks);
                    copyEscaped(&escaped_[0], text.data(), text.size(), breaks);
                    text = escaped_;
                }
            } catch (const std::exception& e) {
                // Without memory for its text the line is left out; the writer goes on.
                std::fprintf(stderr, "log4: %s\n", e.what());
                return;
            }
            const auto level = static_cast<spdlog::level::level_enum>(meta.level);
            if (level == spdlog::level::err) error = true;
            spdlog::details::log_msg msg(
                spdlog::log_clock::time_point(spdlog::log_clock::duration(meta.time)),
                spdlog::source_loc{}, spdlog::string_view_t("log4"), level,
                spdlog::string_view_t(text.data(), text.size()));
            msg.thread_id = static_cast<std::size_t>(meta.thread);
            for (const spdlog::sink_ptr& sink : sinks_) {
                try {
                    sink->log(msg);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "log4: %s\n", e.what());
                }
            }
        });
    }
    if (ring_.readUpTo() != before) {
        ring_.release();
        if (room_waiters_.load() > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            room_cv_.notify_all();
        }
    }
    return lines;
}

bool Backend::render(std::string_view bytes, std::string_view& text) {
    uint16_t category_length = 0;
    std::memcpy(&category_length, bytes.data(), sizeof category_length);
    const char* const category = bytes.data() + sizeof category_length;
    Log4Render render_fn = nullptr;
    std::memcpy(&render_fn, category + category_length, sizeof render_fn);
    const char* const record = category + category_length + sizeof render_fn;
    const std::size_t record_size = static_cast<std::size_t>(bytes.data() + bytes.size() - record);
    // The buffer keeps its size between lines and only grows: a line does not
    // pay for clearing room it does not use.
    const auto room = [this](std::size_t size) {
        if (rendered_.size() < size) rendered_.resize(size);
    };
    std::size_t start = 0;
    if (category_length != 0) {
        room(category_length + 3);
        rendered_[0] = '[';
        std::memcpy(&rendered_[1], category, category_length);
        rendered_[category_length + 1] = ']';
        rendered_[category_length + 2] = ' ';
        start = category_length + 3;
    }
    // Room for most lines at the first call.
    constexpr std::size_t kFirstRoom = 1024;
    room(start + kFirstRoom);
    const std::size_t first_room = rendered_.size() - start;
    constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);
    std::size_t length = render_fn(record, record_size, &rendered_[start], first_room);
    if (length == kNoLine) return false;
    if (length > first_room) {
        room(start + length);
        const std::size_t again = render_fn(record, record_size, &rendered_[start], length);
        if (again == kNoLine) return false;
        length = std::min(length, again);
    }
    text = std::string_view(rendered_.data(), start + length);
    return true;
}

void Backend::flushWritten(uint64_t written) {
    flushSinks();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flushed_ = written;
    }
    flushed_cv_.notify_all();
}

bool Backend::idle(WriterState state, const std::chrono::milliseconds* limit) {
    writer_.store(state);
    bool waited = false;
    if (ring_.claimed() == ring_.readUpTo()) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (flush_wanted_ <= flushed_ && !wake_requested_) {
            auto woken = [this] { return wake_requested_; };
            if (limit != nullptr) {
                wake_cv_.wait_for(lock, *limit, woken);
            } else {
                wake_cv_.wait(lock, woken);
            }
            waited = true;
        }
        wake_requested_ = false;
    }
    writer_.store(kBusy);
    return waited && ring_.claimed() == ring_.readUpTo();
}

void Backend::flushSinks() {
    std::lock_guard<std::mutex> lock(sinks_mutex_);
    for (const spdlog::sink_ptr& sink : sinks_) {
        try {
            sink->flush();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "log4: %s\n", e.what());
        }
    }
}

void Backend::flushAtExit() {
    if (Backend* backend = existing()) {
        backend->exiting_.store(true, std::memory_order_release);
        backend->flushAndWait(kFlushLimit);
    }
}

}  // namespace log4::detail
