// The running library: its I/O threads, each with an io_context of its own,
// its settings and its tables.
#ifndef ZEDUROV_NET_RUNTIME_H
#define ZEDUROV_NET_RUNTIME_H

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/registry.h"
#include "net/settings.h"
#include "net/unfinished_budget.h"
#include "zedurov/ziru_link.h"

namespace ziru::link {

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

/// The process-wide state of the library. Created on first use and never
/// destroyed, so a process may end with links open and threads running.
class Runtime {
  public:
    static Runtime& instance();

    /// Reads the settings and starts the I/O threads; true when running
    /// (also when it already ran). False while a stop is in progress or when
    /// a setting is malformed.
    bool start();
    /// Closes every endpoint, lets the threads deliver the close notifications
    /// and joins them. Returns 1 when stopped (also when not running), 0 when
    /// called from one of the library's threads or while another start or stop runs.
    int stop();

    /// The context for a new UDP endpoint; they are spread over the I/O threads in turn.
    asio::io_context& nextContext();
    /// The context of the I/O thread whose turn it is to take an accepted link;
    /// the turn passes only with takeLinkTurn, once the link is admitted, so
    /// that links are spread evenly. Called on the accepting thread only.
    asio::io_context& linkContext();
    void takeLinkTurn() { ++link_turn_; }
    /// The context of the listeners, served by a thread of its own so that
    /// accepting never waits behind reads.
    asio::io_context& acceptContext() { return *accept_context_; }
    Registry& registry() { return registry_; }
    UnfinishedBudget& budget() { return budget_; }
    /// A copy of the settings of the current start.
    Settings settings() const;

    void setNotify(ZIRU_ConnNotifyFunc fn) { notify_.store(fn); }
    /// Calls the connection-notify function, if any, for a TCP link.
    void notify(int status, uint16_t socket_id, const char* ip, uint16_t port) const;

    /// True on the library's own I/O threads.
    static bool onLibraryThread();

    /// At the end of the process, once: stops the I/O threads where they are
    /// (nothing is closed or notified) and waits a bounded time for them, so
    /// that none runs on while the statics it uses, Asio's and the C++
    /// library's, are destroyed. The library does not start again.
    void stopAtExit();

  private:
    enum class State { kStopped, kRunning, kStopping };

    Runtime();
    /// Starts an I/O thread serving io, counted as running until it returns.
    void startThread(asio::io_context& io, const char* name);
    void runThread(asio::io_context& io, const char* name);

    mutable std::mutex state_mutex_;
    State state_ = State::kStopped;
    Settings settings_;
    std::vector<std::thread> threads_;
    std::vector<WorkGuard> work_;
    // I/O threads that have not yet returned from their context's run.
    std::mutex running_mutex_;
    std::condition_variable threads_returned_;
    unsigned running_threads_ = 0;

    // One single-threaded context per I/O thread: a completion runs on the
    // thread that saw it, with no hand-over between threads on the way.
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::atomic<unsigned> next_context_{0};
    unsigned link_turn_ = 0;
    std::unique_ptr<asio::io_context> accept_context_;
    Registry registry_;
    UnfinishedBudget budget_;
    std::atomic<ZIRU_ConnNotifyFunc> notify_{nullptr};
};

}  // namespace ziru::link

#endif  // ZEDUROV_NET_RUNTIME_H
