/*
 * Runs jobs on a fixed set of threads so that the jobs of one lane run one at a time and in order,
 * while different lanes run side by side. submit() queues a job under its lane with a deadline;
 * work() takes the front job of the next ready lane, and watchDeadlines() expires jobs that waited
 * too long. mutex_ guards all the tables, but job code runs outside it. A lane is in ready_
 * exactly once while it has waiting jobs and none running.
 */
#include "lane_pool.h"

#include <algorithm>

#include "log.h"

namespace lanegw {

namespace {

// An exception that left a thread's function would end the whole process, so it is logged here
// instead.
void runGuarded(const std::function<void()>& f, const std::string& lane) {
    try {
        if (f) f();
    } catch (const std::exception& e) {
        LOG_ERROR("commands: a command for lane " << lane << " failed: " << e.what());
    }
}

}  // namespace

LanePool::LanePool(int threads, int queue_limit) : limit_(queue_limit) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    watch_ = std::thread([this] { watchDeadlines(); });
}

LanePool::~LanePool() {
    stop();
}

bool LanePool::submit(const std::string& lane, Job job) {
    bool earliest = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || waiting_ >= limit_) return false;
        auto& q = jobs_[lane];
        const std::uint64_t id = ++next_id_;
        auto due = deadlines_.emplace(job.deadline, std::make_pair(lane, id));
        // The watch thread sleeps until the earliest deadline, so it needs waking only when the
        // new one comes before it.
        earliest = due == deadlines_.begin();
        q.push_back(Waiting{id, std::move(job), due});
        waiting_ += 1;
        if (q.size() == 1 && running_.count(lane) == 0) ready_.push_back(lane);
    }
    wake_.notify_one();
    if (earliest) timer_.notify_one();
    return true;
}

LanePool::Job LanePool::takeFront(const std::string& lane) {
    auto& q = jobs_[lane];
    Job job = std::move(q.front().job);
    deadlines_.erase(q.front().due);
    q.pop_front();
    waiting_ -= 1;
    return job;
}

// The caller has already erased the deadline entry, so unlike takeFront() this leaves deadlines_
// alone. A running lane keeps its empty queue, because work() looks it up again after the job.
bool LanePool::takeExpired(const std::string& lane, std::uint64_t id, Job& out) {
    auto it = jobs_.find(lane);
    if (it == jobs_.end()) return false;
    auto& q = it->second;
    auto w = std::find_if(q.begin(), q.end(), [&](const Waiting& x) { return x.id == id; });
    if (w == q.end()) return false;
    out = std::move(w->job);
    q.erase(w);
    waiting_ -= 1;
    if (q.empty()) {
        if (running_.count(lane) == 0) ready_.erase(std::find(ready_.begin(), ready_.end(), lane));
        if (running_.count(lane) == 0) jobs_.erase(it);
    }
    return true;
}

void LanePool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        // Stopping alone does not end a worker: jobs still waiting, perhaps behind a running one
        // of their lane, are run or expired first.
        wake_.wait(lock, [&] { return !ready_.empty() || (stopping_ && waiting_ == 0); });
        if (ready_.empty()) return;
        const std::string lane = ready_.front();
        ready_.pop_front();
        Job job = takeFront(lane);
        running_.insert(lane);
        lock.unlock();
        runGuarded(job.run, lane);
        job = Job();  // its captures end here, outside the lock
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

void LanePool::watchDeadlines() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!(stopping_ && waiting_ == 0)) {
        // A copy: a worker may take the job (and its entry) while this waits.
        const Clock::time_point next =
            deadlines_.empty() ? Clock::time_point::max() : deadlines_.begin()->first;
        // No deadline at all, so it waits for a notify; a timed wait until max() could overflow in
        // a clock conversion.
        if (next == Clock::time_point::max())
            timer_.wait(lock);
        else
            timer_.wait_until(lock, next);
        std::vector<std::pair<std::string, Job>> due;
        const auto now = Clock::now();
        while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
            const auto [lane, id] = deadlines_.begin()->second;
            deadlines_.erase(deadlines_.begin());
            Job job;
            if (takeExpired(lane, id, job)) due.emplace_back(lane, std::move(job));
        }
        if (due.empty()) continue;
        lock.unlock();
        for (auto& [lane, job] : due) runGuarded(job.expire, lane);
        due.clear();
        lock.lock();
        wake_.notify_all();  // stop() may wait for the last job
    }
}

// Workers are joined first; they leave only when nothing waits, which is also the watch thread's
// condition to end.
void LanePool::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    timer_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    timer_.notify_all();  // the watch ends once nothing waits
    if (watch_.joinable()) watch_.join();
}

// Lowering the limit drops nothing: with 10 waiting and a new limit of 5, submit() refuses until
// fewer than 5 wait.
void LanePool::setLimit(int queue_limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = queue_limit;
}

bool LanePool::stopping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

int LanePool::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

}  // namespace lanegw
