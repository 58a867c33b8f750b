#include "backend.h"

#include "settings.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <pthread.h>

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

namespace log4::detail {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kFileName = "VIVavevadaZID.log";
constexpr std::size_t kMaxFileBytes = 10 * 1024 * 1024;
constexpr std::size_t kRotatedFiles = 4;  // plus the current one: five files in all
constexpr std::size_t kQueueSlots = 8192;
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%t] %v";
constexpr std::chrono::seconds kFlushInterval{1};
// How long the writer waits for more lines after a batch before it sleeps, and
// how many queued lines wake it before that.
constexpr std::chrono::milliseconds kLinger{10};
constexpr std::size_t kWakeAtLines = 1024;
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

// The rotating file under `directory`, or null with the reason.
spdlog::sink_ptr openFileSink(const std::string& directory, std::string& reason) {
    if (!prepareDirectory(directory, reason)) return nullptr;
    const std::string path = directory + "/" + kFileName;
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_st>(path, kMaxFileBytes,
                                                                           kRotatedFiles);
        sink->set_pattern(kPattern);
        return sink;
    } catch (const std::exception& e) {
        reason = e.what();
        return nullptr;
    }
}

bool hasLineBreak(const char* line, std::size_t length) {
    return std::memchr(line, '\n', length) != nullptr || std::memchr(line, '\r', length) != nullptr;
}

// Appends the line with each line break written as a backslash and n or r, so
// that a line of the caller stays one line of the file.
void appendOneLine(std::string& out, const char* line, std::size_t length) {
    const char* end = line + length;
    for (;;) {
        const char* brk = line;
        while (brk != end && *brk != '\n' && *brk != '\r') ++brk;
        out.append(line, static_cast<std::size_t>(brk - line));
        if (brk == end) return;
        out += *brk == '\n' ? "\\n" : "\\r";
        line = brk + 1;
    }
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
Backend::Backend() {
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
            stderr_sink_->set_pattern(kPattern);
        }
        sinks_.push_back(stderr_sink_);
    }
}

int Backend::write(const char* category, int priority, const char* line) {
    const spdlog::level::level_enum level = levelForPriority(priority);
    if (level < level_.load(std::memory_order_relaxed)) return 0;
    const spdlog::log_clock::time_point now = spdlog::log_clock::now();
    const std::size_t thread_id = spdlog::details::os::thread_id();
    std::size_t line_length = std::strlen(line);
    // The rare line with a break is escaped before the lock is taken.
    std::string escaped;
    if (hasLineBreak(line, line_length)) {
        appendOneLine(escaped, line, line_length);
        line = escaped.data();
        line_length = escaped.size();
    }
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (pending_.records.size() >= kQueueSlots) {
            ++room_waiters_;
            room_cv_.wait(lock, [this] { return pending_.records.size() < kQueueSlots; });
            --room_waiters_;
        }
        std::string& text = pending_.text;
        const std::size_t offset = text.size();
        if (category != nullptr && *category != '\0') {
            text += '[';
            text += category;
            text += "] ";
        }
        text.append(line, line_length);
        pending_.records.push_back({now, thread_id, level, offset, text.size() - offset});
        if (level == spdlog::level::err) pending_.has_error = true;
        ++queued_;
        // A sleeping writer is woken by the first line. A lingering one comes
        // back by itself, so it is woken only by an error line (flushed at once)
        // or a queue that fills up. One signal then serves the whole batch.
        const bool urgent = level == spdlog::level::err || pending_.records.size() >= kWakeAtLines;
        wake = writer_ == WriterState::kAsleep || (writer_ == WriterState::kLingering && urgent);
        if (wake) {
            writer_ = WriterState::kBusy;
            wake_requested_ = true;
        }
    }
    if (wake) wake_cv_.notify_one();
    // Once the process is ending nothing flushes later, so each line waits for itself.
    if (exiting_.load(std::memory_order_acquire)) return flushAndWait(kFlushLimit) ? 0 : -1;
    return 0;
}

bool Backend::flushAndWait(std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t target = queued_;
    if (flushed_ >= target) return true;
    if (flush_wanted_ < target) flush_wanted_ = target;
    if (writer_ != WriterState::kBusy) {
        writer_ = WriterState::kBusy;
        wake_requested_ = true;
        wake_cv_.notify_one();
    }
    return flushed_cv_.wait_until(lock, deadline, [&] { return flushed_ >= target; });
}

void Backend::run() {
    ::pthread_setname_np(::pthread_self(), "log4-writer");
    Batch work;
    std::uint64_t written = 0;
    auto last_flush = SteadyClock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        auto nothingToDo = [&] { return pending_.records.empty() && flush_wanted_ <= flushed_; };
        if (nothingToDo()) {
            // Linger: the lines that come meanwhile are taken at its end, all
            // together, without a signal for each.
            writer_ = WriterState::kLingering;
            wake_requested_ = false;
            wake_cv_.wait_for(lock, kLinger, [&] { return wake_requested_; });
        }
        if (nothingToDo()) {
            // Quiet for a whole linger: put what is written on disk, then sleep
            // until a line comes.
            if (written > flushed_) {
                writer_ = WriterState::kBusy;
                lock.unlock();
                flushSinks();
                lock.lock();
                last_flush = SteadyClock::now();
                flushed_ = written;
                flushed_cv_.notify_all();
            }
            if (nothingToDo()) {
                writer_ = WriterState::kAsleep;
                wake_requested_ = false;
                wake_cv_.wait(lock, [&] { return wake_requested_; });
            }
        }
        writer_ = WriterState::kBusy;
        std::swap(work, pending_);
        const bool flush_asked = flush_wanted_ > flushed_;
        if (room_waiters_ > 0) room_cv_.notify_all();
        lock.unlock();

        writeBatch(work);
        written += work.records.size();
        const bool flush =
            flush_asked || work.has_error || SteadyClock::now() - last_flush >= kFlushInterval;
        work.clear();
        if (flush) {
            flushSinks();
            last_flush = SteadyClock::now();
        }

        lock.lock();
        if (flush) {
            flushed_ = written;
            flushed_cv_.notify_all();
        }
    }
}

void Backend::writeBatch(const Batch& batch) {
    std::lock_guard<std::mutex> lock(sinks_mutex_);
    for (const Record& record : batch.records) {
        spdlog::details::log_msg msg(
            record.time, spdlog::source_loc{}, spdlog::string_view_t("log4"), record.level,
            spdlog::string_view_t(batch.text.data() + record.offset, record.length));
        msg.thread_id = record.thread_id;
        for (const spdlog::sink_ptr& sink : sinks_) {
            try {
                sink->log(msg);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "log4: %s\n", e.what());
            }
        }
    }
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
