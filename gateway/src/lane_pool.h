// A bounded pool of command workers that runs one command per lane at a time
// and serves the lanes in turn, so that one slow lane holds one worker only.
#ifndef LANEGW_LANE_POOL_H
#define LANEGW_LANE_POOL_H

#include <condition_variable>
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
    LanePool(int threads, int queue_limit);
    ~LanePool();
    LanePool(const LanePool&) = delete;
    LanePool& operator=(const LanePool&) = delete;

    /// Queues a job for the lane; false when the pool is full or stopping.
    bool submit(const std::string& lane, std::function<void()> job);
    /// Runs what is already queued to its end, then stops the workers.
    void stop();
    int waiting() const;

  private:
    void work();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, std::deque<std::function<void()>>> jobs_;
    std::deque<std::string> ready_;  // lanes with jobs and none running
    std::set<std::string> running_;
    int waiting_ = 0;
    const int limit_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace lanegw

#endif  // LANEGW_LANE_POOL_H
