// The raw-socket baseline: what a host needs at the least to do the SDK's work
// for its devices. As many epoll threads as the link library has I/O threads
// read the links, each link on one of them, into a buffer of the thread (a
// link keeps only an unfinished frame's bytes); the first also accepts. One
// worker thread registers devices, tells the application and acknowledges;
// commands wait for their answers in a table of pending requests.
//
// Two ways of answering: each answer with a send of the worker's own, or
// gathered: while more requests wait, the worker appends each answer to its
// link's output and leaves the writing to the link's epoll thread, which writes
// what piled up for a link in one write; each epoll thread is woken once per
// batch of the worker, whatever number of its links got answers.
#ifndef BENCH_E2E_BASELINE_HOST_H
#define BENCH_E2E_BASELINE_HOST_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host.h"
#include "zedurov/ziru_link.h"

namespace e2ebench {

class BaselineHost final : public Host {
  public:
    enum class Answers { kEach, kGathered };

    explicit BaselineHost(Answers answers = Answers::kEach) : answers_(answers) {}
    ~BaselineHost() override;

    bool start(std::string& error);
    const char* name() const override {
        return answers_ == Answers::kGathered ? "gathering baseline" : "baseline";
    }
    uint16_t devicePort() const override { return port_; }
    int openGate(uint32_t device_id) override;

  private:
    struct IoThread;
    struct Conn {
        int fd = -1;
        IoThread* io = nullptr;  // the thread that reads it
        std::string partial;     // bytes of an unfinished frame
        std::mutex send_mutex;
        bool closed = false;   // guarded by send_mutex
        std::string gathered;  // answers for the epoll thread to write; send_mutex
    };
    // One epoll thread; `ready` holds its links with gathered answers.
    struct IoThread {
        std::size_t index = 0;
        int epoll_fd = -1;
        int ready_fd = -1;  // eventfd: `ready` has links
        std::mutex mutex;
        std::vector<Conn*> ready;
    };
    struct Inbound {
        Conn* conn;
        ZIRU_HEAD_Para head;
        std::string body;
    };
    // A command waiting for its answer, shared by the caller and the table:
    // the reader takes it out of the table and signals it after the table's
    // mutex is released.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;  // guarded by mutex
        uint16_t status = 0;
    };

    void ioLoop(IoThread& io);
    void workerLoop();
    void accept();
    void readFrom(Conn* conn, uint8_t* buffer, std::size_t size);
    void onFrame(Conn* conn, const uint8_t* frame, std::size_t body_len);
    void closeConn(Conn* conn);
    bool send(Conn* conn, const ZIRU_HEAD_Para& head, const std::string& body);
    // Gathered answers: appended on the worker, handed to the epoll threads
    // once per batch, written there.
    void gather(Conn* conn, const ZIRU_HEAD_Para& head, const std::string& body,
                std::vector<std::vector<Conn*>>& touched);
    void handOver(std::vector<std::vector<Conn*>>& touched);
    void writeGathered(IoThread& io);

    const Answers answers_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    uint16_t port_ = 0;
    std::vector<std::unique_ptr<IoThread>> io_;  // the first also accepts
    std::vector<std::thread> io_threads_;
    std::thread worker_;
    std::size_t next_epoll_ = 0;  // accepting thread only

    std::vector<std::unique_ptr<Conn>> conns_;  // accepting thread only; kept until the end

    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<Inbound> queue_;
    std::atomic<bool> queued_{false};  // queue_ is not empty: a backlog waits
    bool worker_waiting_ = false;
    bool worker_stop_ = false;

    std::mutex registry_mutex_;
    std::unordered_map<uint32_t, Conn*> registry_;

    std::mutex pending_mutex_;
    std::unordered_map<uint64_t, std::shared_ptr<Waiter>> pending_;
    uint32_t next_session_ = 0;  // guarded by pending_mutex_
};

}  // namespace e2ebench

#endif  // BENCH_E2E_BASELINE_HOST_H
