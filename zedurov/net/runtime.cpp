// Start and stop of the library's I/O threads.
#include "net/runtime.h"

#include <pthread.h>
#include <sys/resource.h>

#include <asio/error.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>

#include "net/diagnostics.h"

namespace ziru::link {

namespace {

thread_local bool t_library_thread = false;

// How long the end of the process waits for the I/O threads to return: one
// held up in a callback of the application is left running.
constexpr std::chrono::seconds kExitWait{1};

// Stops the threads at the end of the process, before the statics they use
// are destroyed: those made before the handler is registered are destroyed
// after it has run. Asio makes its error categories on first use, so they
// are made here first.
void stopAtExitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)asio::system_category();
        (void)asio::error::get_netdb_category();
        (void)asio::error::get_addrinfo_category();
        (void)asio::error::get_misc_category();
        std::atexit([] { Runtime::instance().stopAtExit(); });
    });
}

// A small pool: enough for links to be served side by side, few enough for
// small machines.
unsigned threadCount() {
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(hw, 2u, 4u);
}

// A site may hold tens of thousands of links; the default soft limit of
// descriptors (often 1024) would refuse them long before the link caps do.
void raiseDescriptorLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit lim{};
        if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
        const rlim_t before = lim.rlim_cur;
        lim.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &lim) == 0) {
            ZIRU_REPORT_INFO("raised the limit of open descriptors from %llu to %llu",
                             static_cast<unsigned long long>(before),
                             static_cast<unsigned long long>(lim.rlim_max));
        }
    });
}

}  // namespace

Runtime& Runtime::instance() {
    static Runtime* const runtime = new Runtime();  // never destroyed, on purpose
    return *runtime;
}

Runtime::Runtime() {
    const unsigned n = threadCount();
    for (unsigned i = 0; i < n; ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
    accept_context_ = std::make_unique<asio::io_context>(1);
}

asio::io_context& Runtime::nextContext() {
    const unsigned i = next_context_.fetch_add(1, std::memory_order_relaxed);
    return *contexts_[i % contexts_.size()];
}

asio::io_context& Runtime::linkContext() {
    return *contexts_[link_turn_ % contexts_.size()];
}

bool Runtime::start() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (state_ == State::kRunning) return true;
    if (state_ == State::kStopping) return false;
    Settings settings;
    if (!readSettings(settings)) return false;
    settings_ = settings;
    raiseDescriptorLimit();
    budget_.setLimit(settings_.max_unfinished);
    try {
        stopAtExitOnce();
        for (const auto& io : contexts_) {
            io->restart();
            work_.push_back(asio::make_work_guard(*io));
            startThread(*io, "ziru-io");
        }
        accept_context_->restart();
        work_.push_back(asio::make_work_guard(*accept_context_));
        startThread(*accept_context_, "ziru-accept");
    } catch (const std::exception& e) {
        // Without every thread some endpoints would never be served.
        ZIRU_REPORT_ERROR("cannot start an I/O thread: %s", e.what());
        work_.clear();
        for (auto& t : threads_) t.join();
        threads_.clear();
        return false;
    }
    registry_.open();
    state_ = State::kRunning;
    return true;
}

int Runtime::stop() {
    if (onLibraryThread()) return 0;  // joining our own thread would never end
    std::vector<std::shared_ptr<Endpoint>> endpoints;
    std::vector<std::thread> threads;
    std::vector<WorkGuard> work;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (state_ == State::kStopped) return 1;
        if (state_ == State::kStopping) return 0;
        state_ = State::kStopping;
        endpoints = registry_.closeAll();
        threads.swap(threads_);
        work.swap(work_);
    }
    // The closes are posted while the guards still hold the threads: a paused
    // link has no operation pending that would.
    for (const auto& ep : endpoints) ep->close();
    endpoints.clear();
    work.clear();  // the threads end once every endpoint has closed
    for (auto& t : threads) t.join();
    registry_.clear();
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_ = State::kStopped;
    return 1;
}

Settings Runtime::settings() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return settings_;
}

void Runtime::notify(int status, uint16_t socket_id, const char* ip, uint16_t port) const {
    const ZIRU_ConnNotifyFunc fn = notify_.load();
    if (fn == nullptr) return;
    try {
        fn(ZIRU_CONN_TYPE_TCP, status, socket_id, ip, port);
    } catch (...) {
        ZIRU_REPORT_ERROR("the connection-notify function threw; ignored");
    }
}

bool Runtime::onLibraryThread() {
    return t_library_thread;
}

void Runtime::startThread(asio::io_context& io, const char* name) {
    {
        std::lock_guard<std::mutex> lock(running_mutex_);
        ++running_threads_;
    }
    try {
        threads_.emplace_back([this, &io, name] { runThread(io, name); });
    } catch (...) {
        std::lock_guard<std::mutex> lock(running_mutex_);
        --running_threads_;
        throw;
    }
}

void Runtime::runThread(asio::io_context& io, const char* name) {
    t_library_thread = true;
    ::pthread_setname_np(::pthread_self(), name);  // for top -H, gdb and profilers
    for (;;) {
        try {
            io.run();
            break;
        } catch (const std::exception& e) {
            ZIRU_REPORT_ERROR("unexpected exception on an I/O thread: %s", e.what());
        } catch (...) {
            ZIRU_REPORT_ERROR("unexpected exception on an I/O thread");
        }
    }
    std::lock_guard<std::mutex> lock(running_mutex_);
    --running_threads_;
    threads_returned_.notify_all();
}

void Runtime::stopAtExit() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (state_ != State::kRunning) return;  // stopped, or a stop is on its way
        state_ = State::kStopping;              // for good: the process is ending
        for (const auto& io : contexts_) io->stop();
        accept_context_->stop();
        threads.swap(threads_);
    }
    // The process may end from a callback, on one of the threads itself.
    const unsigned own = onLibraryThread() ? 1 : 0;
    bool returned = false;
    {
        std::unique_lock<std::mutex> lock(running_mutex_);
        returned =
            threads_returned_.wait_for(lock, kExitWait, [&] { return running_threads_ <= own; });
    }
    for (std::thread& t : threads) {
        if (returned && t.get_id() != std::this_thread::get_id()) {
            t.join();
        } else {
            t.detach();
        }
    }
}

}  // namespace ziru::link
