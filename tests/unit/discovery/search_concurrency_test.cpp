// Replies of many devices on several link threads while searches restart.
#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "discovery_fixture.h"

namespace {

constexpr int kDevices = 1000;
constexpr int kThreads = 8;

std::string reply(int id) {
    return R"({"data":{"deviceId":)" + std::to_string(id) + R"(,"machineInfo":{"mac":"m)" +
           std::to_string(id) + R"(","type":1}}})";
}

bool hasDuplicate(const std::vector<DevsType>& list) {
    std::set<int32_t> ids;
    for (const DevsType& device : list) {
        if (!ids.insert(device.deviceId).second) return true;
    }
    return false;
}

/// Every thread delivers every device's reply, each thread in its own order.
void deliverAllOnThreads() {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kDevices; ++i)
                disctest::deliverReply(reply((i * 7 + t * 131) % kDevices));
        });
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace

using SearchConcurrency = disctest::DiscoveryTest;

TEST_F(SearchConcurrency, RepliesOfManyDevicesAreReportedOncePerSearch) {
    // Phase 1: searches restart while the replies pour in; the list never holds
    // a device twice.
    std::atomic<bool> done{false};
    std::atomic<int> duplicates{0};
    std::thread searcher([&] {
        for (int round = 0; round < 200 && !done.load(); ++round) {
            EXPECT_EQ(SearchAllDevice(), SDK_OK);
            if (hasDuplicate(disctest::foundList())) ++duplicates;
            std::this_thread::yield();
        }
    });
    deliverAllOnThreads();
    done = true;
    searcher.join();
    EXPECT_EQ(duplicates.load(), 0);
    EXPECT_FALSE(hasDuplicate(disctest::foundList()));

    // Phase 2: one search, then all replies again on all threads: each device
    // exactly once in the list and in the callbacks.
    ASSERT_EQ(SearchAllDevice(), SDK_OK);
    fake::Callbacks::clear();
    deliverAllOnThreads();
    const auto list = disctest::foundList();
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kDevices));
    EXPECT_FALSE(hasDuplicate(list));
    const auto texts = disctest::foundTexts();
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kDevices));
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());
}
