// Per-link quotas of the inbound queue: a link that reaches its quota is
// paused from inside its receive function and resumed once half of it has
// been handled; the total bound pauses links and drops datagrams.
#include <algorithm>
#include <atomic>
#include <thread>

#include "core/link_callbacks.h"
#include "fakes/sdk_fixture.h"
#include "messages/connection_notify.h"

using fake::Callbacks;
using fake::FakeLink;

namespace {

SDKManager& sdk() {
    return SDKManagerTestAccess::sdk();
}
CMsgIssue& queue() {
    return SDKManagerTestAccess::inbound();
}

// A request of a link, as its receive function hands it over.
void fromLink(uint16_t link, uint32_t session, const std::string& body = "{}") {
    std::string bytes = body;
    bytes.push_back('\0');
    SDKManagerTestAccess::receivePath().handleLinkMessage(
        link, fake::makeHead(1908, 0, link, session), reinterpret_cast<uint8_t*>(bytes.data()),
        static_cast<uint32_t>(body.size()), "10.0.4.1", "8021");
}

void datagram(uint32_t session, const std::string& body) {
    std::string bytes = body;
    bytes.push_back('\0');
    sdk().HandleContext(fake::makeHead(1908, 0, 1, session),
                        reinterpret_cast<uint8_t*>(bytes.data()),
                        static_cast<uint32_t>(body.size()), "10.0.4.2", "19027");
}

}  // namespace

// No worker runs here: the queue is emptied by hand.
TEST(InboundQuota, LinkIsPausedAtItsQuotaAndResumedAtHalf) {
    for (uint32_t i = 0; i < 256; ++i) fromLink(50, i);
    fromLink(51, 0);
    EXPECT_EQ(FakeLink::instance().paused(), std::vector<uint16_t>{50});
    EXPECT_TRUE(FakeLink::instance().isPaused(50));
    // Nothing is lost while paused: a frame the library had already read is queued too.
    fromLink(50, 256);
    EXPECT_EQ(queue().size(), 258u);
    EXPECT_EQ(FakeLink::instance().paused().size(), 1u);

    for (int i = 0; i < 128; ++i) ASSERT_NE(queue().getMsg(), nullptr);
    EXPECT_TRUE(FakeLink::instance().resumed().empty()) << "129 of link 50 still wait";
    ASSERT_NE(queue().getMsg(), nullptr);
    EXPECT_EQ(FakeLink::instance().resumed(), std::vector<uint16_t>{50});
    EXPECT_FALSE(FakeLink::instance().isPaused(50));

    // Arrival order is kept throughout.
    uint32_t expected = 129;
    while (auto msg = queue().getMsg()) {
        if (msg->link_id == 51) {
            EXPECT_EQ(expected, 256u);
            continue;
        }
        EXPECT_EQ(msg->head.session_id, expected++);
    }
    EXPECT_EQ(expected, 257u);
}

// The worker may empty half the quota while the link thread is still inside
// its pause: the link is resumed all the same, once the pause has been made.
TEST(InboundQuota, ResumeDuringThePauseIsNotLost) {
    FakeLink::instance().onPause([](uint16_t) {
        for (int i = 0; i < 200; ++i) queue().getMsg();
    });
    for (uint32_t i = 0; i < 256; ++i) fromLink(55, i);
    EXPECT_EQ(FakeLink::instance().paused(), std::vector<uint16_t>{55});
    EXPECT_EQ(FakeLink::instance().resumed(), std::vector<uint16_t>{55});
    EXPECT_FALSE(FakeLink::instance().isPaused(55));
    FakeLink::instance().onPause(nullptr);
}

TEST(InboundQuota, BytesCountAsWellAsMessages) {
    ASSERT_EQ(SDK_SetInboundLimits(0, 20000, 0), SDK_OK);
    const std::string body(1000, 'x');
    int sent = 0;
    while (FakeLink::instance().paused().empty() && sent < 100) fromLink(60, sent++, body);
    EXPECT_GE(sent, 15);
    EXPECT_LE(sent, 20);
    EXPECT_EQ(FakeLink::instance().paused(), std::vector<uint16_t>{60});
}

TEST(InboundQuota, TotalBoundPausesLinksAndDropsDatagrams) {
    ASSERT_EQ(SDK_SetInboundLimits(0, 0, 30000), SDK_OK);
    const std::string body(1000, 'y');
    for (uint32_t i = 0; i < 10; ++i) fromLink(70, i, body);
    for (uint32_t i = 0; i < 10; ++i) datagram(i, body);
    for (uint32_t i = 0; i < 20; ++i) fromLink(71, i, body);
    EXPECT_EQ(FakeLink::instance().paused(), std::vector<uint16_t>{71});
    const std::size_t queued = queue().size();
    for (uint32_t i = 0; i < 5; ++i) datagram(100 + i, body);
    EXPECT_EQ(queue().size(), queued) << "over the bound a datagram is dropped";
    EXPECT_EQ(queue().droppedDatagrams(), 5u);
    // Counted, and logged at most once a second.
    EXPECT_LE(fake::FakeLog::lines().size(), 2u);

    // Emptying the queue resumes the link.
    while (queue().getMsg()) {
    }
    EXPECT_EQ(FakeLink::instance().resumed(), std::vector<uint16_t>{71});
    EXPECT_EQ(queue().queuedBytes(), 0u);
}

// When the total bound is reached, the links holding more than their part of
// it wait; a calm link's requests still come in, and the queue never passes
// twice the total.
TEST(InboundQuota, TotalBoundPausesTheHeavyLinksAndNotACalmOne) {
    ASSERT_EQ(SDK_SetInboundLimits(0, 0, 60000), SDK_OK);
    const std::string big(4000, 'f');
    for (uint32_t i = 0; queue().queuedBytes() < 60000 && i < 100; ++i) {
        fromLink(80, i, big);
        fromLink(81, i, big);
    }
    ASSERT_GE(queue().queuedBytes(), 60000u);
    fromLink(90, 1, "{\"calm\":1}");
    fromLink(90, 2, "{\"calm\":2}");
    fromLink(80, 1000, big);
    fromLink(81, 1000, big);
    const auto paused = FakeLink::instance().paused();
    EXPECT_EQ(std::count(paused.begin(), paused.end(), 90), 0) << "the calm link reads on";
    EXPECT_TRUE(FakeLink::instance().isPaused(80));
    EXPECT_TRUE(FakeLink::instance().isPaused(81));
    // Heavy links are paused before twice the total; what a new one had read
    // already is dropped there, unacknowledged, so its device sends it again.
    // Only the calm link's two small requests are past it.
    for (uint32_t i = 0; i < 100; ++i) fromLink(static_cast<uint16_t>(100 + i), 1, big);
    EXPECT_LE(queue().queuedBytes(), 2 * 60000u + 1000u) << "the ceiling holds";
    EXPECT_GT(queue().droppedLinkMessages(), 0u);
}

TEST(InboundQuota, ClosedLinkIsNotResumed) {
    for (uint32_t i = 0; i < 256; ++i) fromLink(80, i);
    ASSERT_EQ(FakeLink::instance().paused().size(), 1u);
    ConnectionNotify(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_CLOSED, 80, "10.0.4.1", 8021);
    while (queue().getMsg()) {
    }
    EXPECT_TRUE(FakeLink::instance().resumed().empty());
}

// A flooding link slows only itself: while it is held at its quota, another
// device's request waits behind at most one quota of it.
TEST(InboundQuota, FloodingLinkHoldsOthersBackByAtMostOneQuota) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> most_queued{0};
    std::thread flood([&] {
        // Behaves as the library does: a paused link delivers nothing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (uint32_t i = 0; i < 5000 && !stop && std::chrono::steady_clock::now() < deadline;) {
            if (FakeLink::instance().isPaused(90)) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            FakeLink::instance().deliver(8021, fake::makeHead(1908, 0, 90, i++), "flood",
                                         "10.0.4.90", 90);
            const std::size_t now = queue().size();
            if (now > most_queued) most_queued = now;
        }
    });
    ASSERT_TRUE(fake::waitUntil([] { return !FakeLink::instance().paused().empty(); }));
    FakeLink::instance().deliver(8021, fake::makeHead(1908, 0, 91, 1), "calm", "10.0.4.91", 91);
    EXPECT_TRUE(fake::waitUntil([] {
        for (const auto& call : Callbacks::callsOf("status"))
            if (call.text == "calm") return true;
        return false;
    }));
    stop = true;
    flood.join();
    EXPECT_LE(most_queued.load(), 257u);
}

// While a command of the worker waits on a link, neither the link's own quota
// nor the total bound holds it (a pause it is in is lifted); only twice the
// total, which no link passes, does.
TEST(InboundQuota, LinkAwaitedByTheWorkerIsReadPastItsQuotaAndTheTotalUpToTheCeiling) {
    ASSERT_EQ(SDK_SetInboundLimits(4, 0, 30000), SDK_OK);
    for (uint32_t i = 0; i < 4; ++i) fromLink(95, i);
    ASSERT_EQ(FakeLink::instance().paused(), std::vector<uint16_t>{95});

    queue().awaitOnLink(95);
    EXPECT_EQ(FakeLink::instance().resumed(), std::vector<uint16_t>{95}) << "lifted at once";
    for (uint32_t i = 4; i < 12; ++i) fromLink(95, i);
    EXPECT_FALSE(FakeLink::instance().isPaused(95)) << "past its quota of 4";
    const std::string body(1000, 'z');
    uint32_t sent = 12;
    for (; sent < 200 && !FakeLink::instance().isPaused(95); ++sent) fromLink(95, sent, body);
    EXPECT_TRUE(FakeLink::instance().isPaused(95)) << "the ceiling holds";
    EXPECT_GT(queue().queuedBytes(), 50000u) << "read past the total of 30000";
    EXPECT_LE(queue().queuedBytes(), 60000u);
    while (queue().getMsg()) {
    }
    EXPECT_FALSE(FakeLink::instance().isPaused(95));

    queue().awaitEnded(95);
    for (uint32_t i = 0; i < 4; ++i) fromLink(95, 100 + i);
    EXPECT_TRUE(FakeLink::instance().isPaused(95)) << "its quota holds again";
}
