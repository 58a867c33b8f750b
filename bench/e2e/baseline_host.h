// The raw-socket baseline: what a host needs at the least to do the SDK's work
// for its devices. As many epoll threads as the link library has I/O threads
// read the links, each link on one of them, into a buffer of the thread (a
// link keeps only an unfinished frame's bytes); the first also accepts. One
// worker thread registers devices, tells the application and acknowledges;
// commands wait for their answers in a table of pending requests.
#ifndef BENCH_E2E_BASELINE_HOST_H
#define BENCH_E2E_BASELINE_HOST_H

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
    BaselineHost() = default;
    ~BaselineHost() override;

    bool start(std::string& error);
    const char* name() const override { return "baseline"; }
    uint16_t devicePort() const override { return port_; }
    int openGate(uint32_t device_id) override;

  private:
    struct Conn {
        int fd = -1;
        int epoll_fd = -1;    // of the thread that reads it
        std::string partial;  // bytes of an unfinished frame
        std::mutex send_mutex;
        bool closed = false;  // guarded by send_mutex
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

    void ioLoop(int epoll_fd);
    void workerLoop();
    void accept();
    void readFrom(Conn* conn, uint8_t* buffer, std::size_t size);
    void onFrame(Conn* conn, const uint8_t* frame, std::size_t body_len);
    void closeConn(Conn* conn);
    bool send(Conn* conn, const ZIRU_HEAD_Para& head, const std::string& body);

    int listen_fd_ = -1;
    int wake_fd_ = -1;
    uint16_t port_ = 0;
    std::vector<int> epoll_fds_;  // one per I/O thread; the first also accepts
    std::vector<std::thread> io_threads_;
    std::thread worker_;
    std::size_t next_epoll_ = 0;  // accepting thread only

    std::vector<std::unique_ptr<Conn>> conns_;  // accepting thread only; kept until the end

    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<Inbound> queue_;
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
