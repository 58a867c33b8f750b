// Moves events from the queue to the broker at QoS 1. An event leaves the
// queue only once the broker has acknowledged it. After every (re)connect the
// events already queued (the backlog) are sent oldest first, marked as
// replayed, while new events go out at once beside them.
#ifndef LANEGW_PUBLISHER_H
#define LANEGW_PUBLISHER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "event_queue.h"
#include "mqtt_link.h"

namespace lanegw {

struct PublisherStats {
    std::int64_t published = 0;  // acknowledged by the broker
    std::int64_t replayed = 0;   // of them, sent from the backlog
    std::int64_t refused = 0;    // refused by the broker (for example by its ACL)
    std::int64_t inflight = 0;
};

class Publisher {
  public:
    Publisher(EventQueue& queue, MqttLink& link, int max_inflight);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    void start();
    void stop();
    /// A new event is in the queue.
    void notify();
    /// The broker link is up (again): the queued events become the backlog.
    void connected();
    void disconnected();
    /// Ends a pause after a refusal at once (for example after the broker's ACL
    /// was fixed and the configuration reloaded).
    void resume();
    /// Waits until the queue is empty and nothing is in flight; false on time-out.
    bool drain(std::chrono::milliseconds timeout);
    PublisherStats stats() const;

  private:
    void run();
    void sendSome(std::unique_lock<std::mutex>& lock);
    bool send(const QueuedEvent& e, bool replayed, std::uint64_t generation);
    void acknowledged(std::int64_t id, bool replayed, std::uint64_t generation, bool ok,
                      int reason);

    EventQueue& queue_;
    MqttLink& link_;
    const int max_inflight_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    bool stopping_ = false;
    bool online_ = false;
    std::uint64_t generation_ = 0;  // one per connection; stale acknowledgements are told apart
    std::int64_t boundary_ = 0;     // ids below it were queued before the connection
    std::int64_t replay_cursor_ = 0;
    std::int64_t live_cursor_ = 0;
    bool rewind_ = false;
    int inflight_ = 0;
    std::vector<std::int64_t> acked_;
    std::chrono::steady_clock::time_point paused_until_;
    int refusal_backoff_ms_ = 0;
    std::thread thread_;

    std::atomic<std::int64_t> published_{0};
    std::atomic<std::int64_t> replayed_{0};
    std::atomic<std::int64_t> refused_{0};
};

/// The payload with "replayed":true added as its last member.
std::string markReplayed(const std::string& payload);

}  // namespace lanegw

#endif  // LANEGW_PUBLISHER_H
