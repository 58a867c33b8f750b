// The store-and-forward queue: sequence numbers that survive a reopen, the
// drop policy under the byte limit, the age limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "event_queue.h"
#include "publisher.h"

namespace lanegw {
namespace {

// Every test gets its own temporary folder with one database file in it, so a second EventQueue
// opened in the same test finds what the first one left behind.
class Queue : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lanegw-queue-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // The path is the same on each call, which is what makes a reopen. The error text is dropped,
    // so a failed open shows up just as false.
    bool open(EventQueue& q, QueueLimits limits = {}) {
        std::string error;
        return q.open(dir_ + "/q.db", false, limits, error);
    }
    // The queue hands the seq to the callback, so the payload can carry its own number: seq 2 with
    // the default size gives "2:" and a hundred x, 102 bytes.
    static bool add(EventQueue& q, const std::string& device, int cls, std::int64_t ts,
                    std::size_t size = 100) {
        return q.append(device, cls, ts, "t/" + device, [&](std::int64_t seq) {
            return std::to_string(seq) + ":" + std::string(size, 'x');
        });
    }
    // Cuts each payload at the colon and adds the topic, so seq 2 of device a reads "2@t/a". The
    // order is the one fetch gives.
    static std::vector<std::string> payloads(EventQueue& q) {
        std::vector<std::string> out;
        for (const auto& e : q.fetch(0, INT64_MAX, 1000))
            out.push_back(e.payload.substr(0, e.payload.find(':')) + "@" + e.topic);
        return out;
    }
    std::string dir_;
};

TEST_F(Queue, SequenceNumbersAndEventsSurviveAReopen) {
    {
        // The inner scope destroys this queue before the second one opens the same file.
        EventQueue q;
        ASSERT_TRUE(open(q));
        ASSERT_TRUE(add(q, "a", kClassRecord, 1));
        ASSERT_TRUE(add(q, "a", kClassRecord, 2));
        ASSERT_TRUE(add(q, "b", kClassRecord, 3));
        q.remove({q.fetch(0, INT64_MAX, 1).front().id});
    }
    EventQueue q;
    ASSERT_TRUE(open(q));
    EXPECT_EQ(q.stats().depth, 2);
    ASSERT_TRUE(add(q, "a", kClassRecord, 4));
    // Device a had reached 2 before the reopen and goes on with 3, while b counts for itself and
    // stays at 1.
    EXPECT_EQ(payloads(q), (std::vector<std::string>{"2@t/a", "1@t/b", "3@t/a"}));
    // Three events are left. The range from the second id to the third must give one event, so one
    // of the two bounds is exclusive.
    const auto all = q.fetch(0, INT64_MAX, 10);
    EXPECT_EQ(q.nextId(), all.back().id + 1);
    // fetch honours both bounds.
    EXPECT_EQ(q.fetch(all[1].id, all[2].id, 10).size(), 1u);
}

TEST_F(Queue, ADevicesSeqContinuesAfterAllItsEventsLeft) {
    {
        EventQueue q;
        ASSERT_TRUE(open(q));
        ASSERT_TRUE(add(q, "c", kClassRecord, 1));
        ASSERT_TRUE(add(q, "c", kClassStatus, 2));
        std::vector<std::int64_t> ids;
        for (const auto& e : q.fetch(0, INT64_MAX, 10)) ids.push_back(e.id);
        // The second call removes the event with the device's highest seq. With no event left to
        // read a number from, the next seq must still be 3.
        q.remove({ids[0]});
        q.remove({ids[1]});
        EXPECT_EQ(q.stats().depth, 0);
    }
    EventQueue q;
    ASSERT_TRUE(open(q));
    ASSERT_TRUE(add(q, "c", kClassRecord, 3));
    EXPECT_EQ(payloads(q), (std::vector<std::string>{"3@t/c"}));
}

TEST_F(Queue, WhenFullTheOldestOfTheLowestClassGoesFirst) {
    EventQueue q;
    QueueLimits limits;
    limits.max_bytes = 1000;  // about nine events of a hundred bytes
    ASSERT_TRUE(open(q, limits));
    ASSERT_TRUE(add(q, "r", kClassRecord, 1));
    ASSERT_TRUE(add(q, "s", kClassStatus, 2));
    ASSERT_TRUE(add(q, "e", kClassEvent, 3));
    ASSERT_TRUE(add(q, "s", kClassStatus, 4));
    // Ten payloads of 102 bytes make 1020, over the limit of 1000; nine make 918.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(add(q, "r", kClassRecord, 10 + i));
    // Ten events do not fit: the oldest status went.
    QueueStats st = q.stats();
    EXPECT_LE(st.bytes, 1000);
    EXPECT_EQ(st.dropped_full[kClassStatus], 1);
    EXPECT_EQ(payloads(q).front(), "1@t/r");
    // Then the other status, then the business event; records last, oldest first.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(add(q, "r", kClassRecord, 20 + i));
    // Thirteen events went in and four were dropped, which leaves the records with seq 2 to 10.
    st = q.stats();
    EXPECT_EQ(st.dropped_full[kClassStatus], 2);
    EXPECT_EQ(st.dropped_full[kClassEvent], 1);
    EXPECT_EQ(st.dropped_full[kClassRecord], 1);
    const auto left = payloads(q);
    EXPECT_EQ(left.front(), "2@t/r");  // the oldest record went
    EXPECT_EQ(left.back(), "10@t/r");  // the newest record stays
    EXPECT_LE(st.bytes, 1000);
}

TEST_F(Queue, AnEventLargerThanTheLimitIsStillKept) {
    EventQueue q;
    QueueLimits limits;
    limits.max_bytes = 200;
    ASSERT_TRUE(open(q, limits));
    ASSERT_TRUE(add(q, "r", kClassRecord, 1, 50));
    // This payload is 502 bytes against a limit of 200. Dropping the first event does not make it
    // fit, yet it has to stay.
    ASSERT_TRUE(add(q, "r", kClassRecord, 2, 500));
    EXPECT_EQ(payloads(q), (std::vector<std::string>{"2@t/r"}));
}

TEST_F(Queue, EventsOlderThanTheAgeLimitAreDroppedAndCounted) {
    EventQueue q;
    QueueLimits limits;
    limits.max_age_ms = 1000;
    ASSERT_TRUE(open(q, limits));
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(add(q, "a", kClassStatus, i, 10));
    ASSERT_TRUE(add(q, "a", kClassRecord, 5000, 10));
    // The cut-off is 5500 - 1000 = 4500: the statuses stamped 0 to 299 go and the record stamped
    // 5000 stays.
    EXPECT_EQ(q.expire(5500), 300);
    const QueueStats st = q.stats();
    EXPECT_EQ(st.depth, 1);
    EXPECT_EQ(st.dropped_age[kClassStatus], 300);
    EXPECT_EQ(st.oldest_ts, 5000);
}

TEST(Replayed, TheMarkIsTheLastMember) {
    // The input ends in two closing braces. The mark belongs before the outer one, so the nested
    // object must come out unchanged.
    EXPECT_EQ(markReplayed(R"({"a":1,"data":{"b":2}})"),
              R"({"a":1,"data":{"b":2},"replayed":true})");
}

}  // namespace
}  // namespace lanegw
