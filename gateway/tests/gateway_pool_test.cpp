// The lane pool: one job per lane at a time, lanes in turn, and a job that is
// still waiting when its deadline comes is expired then, not when its turn comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "lane_pool.h"

namespace lanegw {
namespace {

using namespace std::chrono_literals;

/// What the jobs did, in order; outlives the pool of each test.
struct Journal {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
    bool release = false;
    void add(const std::string& s) {
        std::lock_guard<std::mutex> l(m);
        lines.push_back(s);
        cv.notify_all();
    }
    bool waitFor(const std::string& s, std::chrono::milliseconds t) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, t,
                           [&] { return std::find(lines.begin(), lines.end(), s) != lines.end(); });
    }
    void hold() {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, 10s, [&] { return release; });
    }
    void open() {
        std::lock_guard<std::mutex> l(m);
        release = true;
        cv.notify_all();
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> l(m);
        return lines;
    }
};

LanePool::Job job(Journal& j, const std::string& name, LanePool::Clock::duration due = 1h,
                  bool hold = false) {
    LanePool::Job out;
    out.run = [&j, name, hold] {
        j.add("run " + name);
        if (hold) j.hold();
    };
    out.expire = [&j, name] { j.add("expire " + name); };
    out.deadline = LanePool::Clock::now() + due;
    return out;
}

TEST(LanePool, AWaitingJobExpiresAtItsDeadlineWhileItsLaneIsBusy) {
    Journal j;
    {
        LanePool pool(2, 10);
        ASSERT_TRUE(pool.submit("a", job(j, "a1", 1h, true)));
        ASSERT_TRUE(j.waitFor("run a1", 5s));
        ASSERT_TRUE(pool.submit("a", job(j, "a2", 50ms)));
        ASSERT_TRUE(pool.submit("a", job(j, "a3")));
        EXPECT_EQ(pool.waiting(), 2);
        // a1 still holds the lane: a2 is answered at its deadline all the same.
        ASSERT_TRUE(j.waitFor("expire a2", 5s));
        EXPECT_EQ(pool.waiting(), 1);
        j.open();
        ASSERT_TRUE(j.waitFor("run a3", 5s));
    }
    EXPECT_EQ(j.all(), (std::vector<std::string>{"run a1", "expire a2", "run a3"}));
}

TEST(LanePool, ALaneWhoseOnlyJobExpiredGivesWayToTheOthers) {
    Journal j;
    LanePool pool(1, 10);
    ASSERT_TRUE(pool.submit("a", job(j, "a1", 1h, true)));
    ASSERT_TRUE(j.waitFor("run a1", 5s));
    ASSERT_TRUE(pool.submit("b", job(j, "b1", 50ms)));
    ASSERT_TRUE(pool.submit("c", job(j, "c1")));
    ASSERT_TRUE(j.waitFor("expire b1", 5s));
    j.open();
    ASSERT_TRUE(j.waitFor("run c1", 5s));
    pool.stop();
    EXPECT_EQ(j.all(), (std::vector<std::string>{"run a1", "expire b1", "run c1"}));
    EXPECT_FALSE(pool.submit("a", job(j, "late")));
}

TEST(LanePool, TheLimitCountsWaitingJobsAndCanChange) {
    Journal j;
    LanePool pool(1, 1);
    ASSERT_TRUE(pool.submit("a", job(j, "a1", 1h, true)));
    ASSERT_TRUE(j.waitFor("run a1", 5s));
    EXPECT_TRUE(pool.submit("a", job(j, "a2")));
    EXPECT_FALSE(pool.submit("b", job(j, "b1")));
    pool.setLimit(2);
    EXPECT_TRUE(pool.submit("b", job(j, "b1")));
    j.open();
    pool.stop();  // runs what waits, then ends
    EXPECT_EQ(j.all().size(), 3u);
}

}  // namespace
}  // namespace lanegw
