#include "backend.h"

#include "flush_tracker.h"
#include "settings.h"

#include <spdlog/async_logger.h>
#include <spdlog/details/periodic_worker.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace log4::detail {
namespace {

constexpr const char* kFileName = "VIVavevadaZID.log";
constexpr std::size_t kMaxFileBytes = 10 * 1024 * 1024;
constexpr std::size_t kRotatedFiles = 4;  // plus the current one: five files in all
constexpr std::size_t kQueueSlots = 8192;
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%t] %v";
constexpr std::chrono::seconds kFlushInterval{1};
// Bounds the wait at exit and for an explicit flush, should the disk hang.
constexpr std::chrono::milliseconds kFlushLimit{5000};

std::atomic<Backend*> g_backend{nullptr};

// The rotating file under `directory`, or null (after one warning) when it cannot
// be created or opened for writing.
spdlog::sink_ptr openFileSink(const std::string& directory) {
    const std::string path = directory + "/" + kFileName;
    try {
        return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxFileBytes,
                                                                      kRotatedFiles);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "log4: %s; log lines go to standard error\n", e.what());
        return nullptr;
    }
}

}  // namespace

Backend* Backend::instance() noexcept {
    static Backend* const backend = create();
    return backend;
}

Backend* Backend::existing() noexcept {
    return g_backend.load(std::memory_order_acquire);
}

Backend* Backend::create() noexcept {
    try {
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

Backend::Backend() {
    const Settings settings = readSettings();
    for (const std::string& warning : settings.warnings) {
        std::fprintf(stderr, "log4: %s\n", warning.c_str());
    }

    std::vector<spdlog::sink_ptr> sinks;
    if (spdlog::sink_ptr file = openFileSink(settings.directory)) sinks.push_back(file);
    if (settings.copy_to_stderr || sinks.empty()) {
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    }
    tracker_ = std::make_shared<FlushTracker>();
    sinks.push_back(tracker_);

    pool_ = std::make_shared<spdlog::details::thread_pool>(kQueueSlots, 1);
    logger_ = std::make_shared<spdlog::async_logger>("log4", sinks.begin(), sinks.end(), pool_,
                                                     spdlog::async_overflow_policy::block);
    logger_->set_pattern(kPattern);
    logger_->set_level(settings.level);
    flusher_ = std::make_unique<spdlog::details::periodic_worker>(
        [this] { tracker_->post(*logger_); }, kFlushInterval);
}

int Backend::write(const char* category, int priority, const char* line) {
    const spdlog::level::level_enum level = levelForPriority(priority);
    if (!logger_->should_log(level)) return 0;
    if (category != nullptr && *category != '\0') {
        logger_->log(level, "[{}] {}", category, line);
    } else {
        logger_->log(level, spdlog::string_view_t(line));
    }
    // Once the process is ending nothing flushes later, so each line waits for itself.
    if (exiting_.load(std::memory_order_acquire)) return flushAndWait(kFlushLimit) ? 0 : -1;
    if (level == spdlog::level::err) tracker_->post(*logger_);
    return 0;
}

bool Backend::flushAndWait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    return tracker_->waitFor(tracker_->post(*logger_), deadline);
}

void Backend::flushAtExit() {
    if (Backend* backend = existing()) {
        backend->exiting_.store(true, std::memory_order_release);
        backend->flushAndWait(kFlushLimit);
    }
}

}  // namespace log4::detail
