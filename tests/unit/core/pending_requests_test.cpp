// The table of commands waiting for their answers, whichever of its shards an
// entry lands in: an answer completes only its own entry, and a closed link or
// the SDK's stop ends exactly the entries concerned.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fakes/fake_link.h"
#include "link/pending_request.h"

namespace {

struct Entry {
    MsgContext key;
    std::shared_ptr<MsgResponse> slot;
};

bool endedWith(const MsgResponse& slot, int failure) {
    return slot.done && slot.failure == failure;
}

}  // namespace

TEST(PendingRequests, EveryShardIsSearchedAndOnlyTheEntriesConcernedEnd) {
    PendingRequests pending;
    std::vector<Entry> link5;
    std::vector<Entry> link6;
    // Consecutive session ids spread over every shard.
    for (uint32_t s = 1000; s < 1040; ++s) {
        auto& side = s % 2 == 0 ? link5 : link6;
        const MsgContext key{s % 2 == 0 ? 5u : 6u, 1909, s};
        side.push_back({key, pending.add(key)});
    }
    ASSERT_EQ(pending.size(), 40u);
    EXPECT_TRUE(pending.contains(1909, 1039));
    EXPECT_FALSE(pending.contains(1909, 1040));

    // An answer on the wrong link completes nothing; on its own link, its entry.
    const ZIRU_HEAD_Para answer = fake::makeHead(1909, 0x4F4B, 6, 1001);
    EXPECT_FALSE(pending.complete(5, answer, "{}", true));
    EXPECT_TRUE(pending.complete(6, answer, "{\"ok\":1}", true));
    EXPECT_TRUE(link6[0].slot->done);
    EXPECT_EQ(link6[0].slot->data, "{\"ok\":1}");

    EXPECT_EQ(pending.failLink(5, 12), 20u);
    for (const Entry& e : link5) EXPECT_TRUE(endedWith(*e.slot, 12)) << e.key.session_id;
    for (std::size_t i = 1; i < link6.size(); ++i) EXPECT_FALSE(link6[i].slot->done);
    EXPECT_EQ(pending.size(), 19u);

    EXPECT_EQ(pending.failAll(16), 19u);
    for (std::size_t i = 1; i < link6.size(); ++i) EXPECT_TRUE(endedWith(*link6[i].slot, 16));
    EXPECT_EQ(pending.size(), 0u);
}
