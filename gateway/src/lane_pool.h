// A bounded pool of command workers that runs one command per lane at a time
// and serves the lanes in turn, so that one slow lane holds one worker only.
// A job that is still waiting when its deadline comes is taken out of its
// lane's queue and expired at once, not when its turn comes.
#ifndef LANEGW_LANE_POOL_H
#define LANEGW_LANE_POOL_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lanegw {

class LanePool {
  public:
    using Clock = std::chrono::steady_clock;

    struct Job {
        std::function<void()> run;     // on a worker, when the lane's turn comes
        std::function<void()> expire;  // on the pool's timer, when the deadline comes first
        Clock::time_point deadline = Clock::time_point::max();
    };

    LanePool(int threads, int queue_limit);
    ~LanePool();
    LanePool(const LanePool&) = delete;
    LanePool& operator=(const LanePool&) = delete;

    /// Queues a job for the lane; false when the pool is full or stopping.
    bool submit(const std::string& lane, Job job);
    /// Runs (or expires) what is already queued, then stops the workers.
    void stop();
    void setLimit(int queue_limit);
    bool stopping() const;
    int waiting() const;

  private:
    struct Waiting {
        std::uint64_t id;
        Job job;
        std::multimap<Clock::time_point, std::pair<std::string, std::uint64_t>>::iterator due;
    };
    void work();
    void watchDeadlines();
    /// Takes the lane's first job; the lane must have one. Called with mutex_ held.
    Job takeFront(const std::string& lane);
    /// Takes the job out of its lane's queue; false when a worker has it already.
    bool takeExpired(const std::string& lane, std::uint64_t id, Job& out);

    mutable std::mutex mutex_;
    std::condition_variable wake_;   // workers: a lane became ready, or stop
    std::condition_variable timer_;  // the deadline watch: the earliest deadline changed
    std::map<std::string, std::deque<Waiting>> jobs_;
    std::multimap<Clock::time_point, std::pair<std::string, std::uint64_t>> deadlines_;
    std::deque<std::string> ready_;  // lanes with jobs and none running
    std::set<std::string> running_;
    std::uint64_t next_id_ = 0;
    int waiting_ = 0;
    int limit_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::thread watch_;
};

}  // namespace lanegw

#endif  // LANEGW_LANE_POOL_H
