/*
 * Checks the counting and the time limit of Semaphore, whose wait_for takes milliseconds and
 * returns 0 when it obtained a unit and 1 when the time ran out.
 */
#include <thread>

#include <gtest/gtest.h>

#include "link/semaphore.h"

TEST(Semaphore, SignalBeforeWaitIsCounted) {
    Semaphore sem(0);
    sem.signal();
    EXPECT_EQ(sem.wait_for(0), 0);
    EXPECT_EQ(sem.wait_for(0), 1);
}

TEST(Semaphore, TimesOutAfterTheGivenTime) {
    Semaphore sem(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sem.wait_for(50), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(Semaphore, SignalFromAnotherThreadWakesTheWaiter) {
    Semaphore sem(0);
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sem.signal();
    });
    EXPECT_EQ(sem.wait_for(10000), 0);
    signaller.join();
}

// If a timed-out wait left its claim on the count, the later signal would only settle that debt
// and the last wait would return 1.
TEST(Semaphore, TimedOutWaitGivesItsUnitBack) {
    Semaphore sem(0);
    EXPECT_EQ(sem.wait_for(1), 1);
    EXPECT_EQ(sem.wait_for(0), 1);
    sem.signal();
    EXPECT_EQ(sem.wait_for(0), 0) << "one signal after two time-outs is one unit";
}
