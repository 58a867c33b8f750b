// The baseline of the command round trip: a plain MQTT client that takes a
// command, runs the SDK call in the client library's own callback and
// publishes the reply at once. It crosses what a command through the gateway
// crosses (the centre's request to the broker and on to the site, the SDK's
// exchange with the lane, the reply back through the broker) and nothing of
// the gateway (checks, de-duplication, the lane pool, the queue of replies).
#ifndef LANEGW_BENCH_INLINE_RESPONDER_H
#define LANEGW_BENCH_INLINE_RESPONDER_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace gwbench {

class InlineResponder {
  public:
    InlineResponder() = default;
    ~InlineResponder();
    InlineResponder(const InlineResponder&) = delete;
    InlineResponder& operator=(const InlineResponder&) = delete;

    /// Connects and subscribes to prefix + "{device}/{open|close}". hand_off:
    /// each command goes to a worker thread that runs it, as a pool would do,
    /// to show what the hand-off alone costs.
    bool start(const std::string& uri, const std::string& prefix, bool hand_off);
    void stop();
    /// Called by the client library for each command.
    void take(std::string topic, std::string response_topic, std::string correlation);

  private:
    struct Command {
        std::string topic, response_topic, correlation;
    };
    void answer(const Command& c);
    void work();

    void* client_ = nullptr;
    std::string prefix_;
    bool hand_off_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace gwbench

#endif  // LANEGW_BENCH_INLINE_RESPONDER_H
