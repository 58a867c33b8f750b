#include "lane_pool.h"

#include "log.h"

namespace lanegw {

LanePool::LanePool(int threads, int queue_limit) : limit_(queue_limit) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

LanePool::~LanePool() {
    stop();
}

bool LanePool::submit(const std::string& lane, std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || waiting_ >= limit_) return false;
        auto& q = jobs_[lane];
        q.push_back(std::move(job));
        waiting_ += 1;
        if (q.size() == 1 && running_.count(lane) == 0) ready_.push_back(lane);
    }
    wake_.notify_one();
    return true;
}

void LanePool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return !ready_.empty() || (stopping_ && waiting_ == 0); });
        if (ready_.empty()) return;
        const std::string lane = ready_.front();
        ready_.pop_front();
        auto& q = jobs_[lane];
        std::function<void()> job = std::move(q.front());
        q.pop_front();
        waiting_ -= 1;
        running_.insert(lane);
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            LOG_ERROR("commands: a command for lane " << lane << " failed: " << e.what());
        }
        lock.lock();
        running_.erase(lane);
        auto it = jobs_.find(lane);
        if (it->second.empty())
            jobs_.erase(it);
        else
            ready_.push_back(lane);  // behind the other lanes: they take turns
        wake_.notify_all();
    }
}

void LanePool::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

int LanePool::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

}  // namespace lanegw
