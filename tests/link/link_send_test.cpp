// The send path over real loopback links: choice of link, concurrent senders,
// the output limit and peers that close while output is pending.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link_harness.h"

namespace linktest {
namespace {

using SendTest = LinkTest;

// Sends body under command 1909 with the given session id and hands back the library's own
// verdict. It asserts nothing, so a test can expect a refusal and sender threads can count theirs.
ZIRU_BOOL sendByIp(const char* ip, uint16_t port, uint32_t session, const std::string& body) {
    const ZIRU_HEAD_Para head = makeHead(1909, session);
    return ziRU_TcpSendBy_IPPORT(ip, port, &head, 0, static_cast<uint32_t>(body.size()),
                                 reinterpret_cast<const uint8_t*>(body.data()), 0);
}

// Reads threads x frames frames, sent with the session thread << 16 | index,
// and checks that each sender's frames arrive whole and in its order.
void expectEachSendersOrder(Peer& peer, int threads, int frames,
                            const std::function<std::string(int, int)>& bodyOf) {
    // next[t] is the index due from sender t. Frames of different senders may interleave freely;
    // only the order within one sender is fixed.
    std::vector<int> next(static_cast<std::size_t>(threads), 0);
    for (int n = 0; n < threads * frames; ++n) {
        const auto f = peer.readFrame();
        // An ASSERT here leaves only this helper, not the test that called it. The callers rely on
        // that: they still reach their join() loop, and a std::thread destroyed while joinable
        // would end the process.
        ASSERT_TRUE(f) << "after " << n << " frames";
        // Undoes the packing of the session id: 0x00030005 is frame 5 of thread 3. The index has
        // 16 bits, so a sender can number at most 65536 frames.
        const int t = static_cast<int>(f->first.session_id >> 16);
        const int i = static_cast<int>(f->first.session_id & 0xFFFF);
        // Must come before next[t] is touched, since a damaged header could give an index past the
        // end of the vector.
        ASSERT_LT(t, threads);
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        // The body is rebuilt from t and i, so bytes of two senders mixed inside one frame show up
        // here even if both headers are intact.
        ASSERT_EQ(f->second, bodyOf(t, i));
        ++next[t];
    }
}

// Sends the same header twice, first with a body and then without one, and checks the body from
// the first frame and the header from the second.
TEST_F(SendTest, FrameReachesPeerWithExactHeaderAndBody) {
    startLibrary();
    auto peer = connectDevice();
    ZIRU_HEAD_Para head = makeHead(1909, 0xDEADBEEF, 0x4F4B);
    head.reserved[1] = 0x77;  // padding is not sent
    const std::string body = "{\"deviceId\":1,\"from\":1,\"operateMode\":1,\"command\":1}";
    ASSERT_EQ(ziRU_TcpSendBy_IPPORT("127.0.0.1", kDevicePort, &head, 0,
                                    static_cast<uint32_t>(body.size()),
                                    reinterpret_cast<const uint8_t*>(body.data()), 0),
              ZIRU_TRUE);
    // Equal to what was sent except for the padding byte, which has to come back as zero.
    ZIRU_HEAD_Para expected = head;
    expected.reserved[1] = 0;
    EXPECT_EQ(peer->readFrame()->second, body);
    // The exact bytes, checked through a second encode of the expected header.
    ASSERT_EQ(ziRU_TcpSendBy_IPPORT("127.0.0.1", kDevicePort, &head, 0, 0, nullptr, 0), ZIRU_TRUE);
    const auto f = peer->readFrame();
    ASSERT_TRUE(f);
    // Both headers are encoded again and compared as bytes, which covers every encoded field in
    // one comparison. The empty string also requires that the second frame carried no body.
    EXPECT_EQ(frame::encodeFrame(f->first, f->second), frame::encodeFrame(expected, std::string()));
}

// Two links share one peer address and a third has another, so both the address match and the
// preference for the newest link are visible in which peer gets the frame.
TEST_F(SendTest, SendByIpAndPortPicksNewestLinkOfThatPeerAndPort) {
    startLibrary();
    auto older = connectDevice("127.0.0.2");
    auto newer = connectDevice("127.0.0.2");
    auto other = connectDevice("127.0.0.3");

    ASSERT_EQ(sendByIp("127.0.0.2", kDevicePort, 1, "to-newer"), ZIRU_TRUE);
    EXPECT_EQ(newer->readFrame()->second, "to-newer");
    ASSERT_EQ(sendByIp("127.0.0.3", kDevicePort, 2, "to-other"), ZIRU_TRUE);
    EXPECT_EQ(other->readFrame()->second, "to-other");

    newer->close();
    // The library learns of the close on its own time. Until its notice arrives the newer link
    // could still be chosen, and the next send would not reach the older one.
    ASSERT_EQ(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1).size(), 1u);
    ASSERT_EQ(sendByIp("127.0.0.2", kDevicePort, 3, "to-older"), ZIRU_TRUE);
    EXPECT_EQ(older->readFrame()->second, "to-older");

    const struct {
        const char* name;
        const char* ip;
        uint16_t port;
    } refused[] = {
        {"no link from that IP", "127.0.0.9", kDevicePort},
        {"no link on that listening port", "127.0.0.2", kOtherPort},
        {"the real port is not the nominal one", "127.0.0.2", realPort(kDevicePort)},
        {"malformed IP", "127.0.0.256", kDevicePort},
        {"empty IP", "", kDevicePort},
    };
    for (const auto& r : refused) EXPECT_EQ(sendByIp(r.ip, r.port, 4, "x"), ZIRU_FALSE) << r.name;
    EXPECT_EQ(ziRU_TcpSendBy_IPPORT(nullptr, kDevicePort, nullptr, 0, 0, nullptr, 0), ZIRU_FALSE);
}

// Links and listeners both have socket ids, but only a link can carry a frame. The same call is
// tried with a link's id, the listener's id and an id that belongs to nothing.
TEST_F(SendTest, SendBySocketIdReachesLinkButNotListener) {
    startLibrary();
    auto peer = connectDevice();
    const uint16_t link_id = newestLinkId();
    const ZIRU_HEAD_Para head = makeHead(1915, 9);
    const std::string body = "{}";
    const auto* b = reinterpret_cast<const uint8_t*>(body.data());
    EXPECT_EQ(ziRU_SendBySocketId(link_id, &head, 0, 2, b), ZIRU_TRUE);
    EXPECT_EQ(peer->readFrame()->second, "{}");
    EXPECT_EQ(ziRU_SendBySocketId(server_id_, &head, 0, 2, b), ZIRU_FALSE) << "a listener";
    // Only one link exists, so an id 100 further on names none. The cast keeps the sum within the
    // 16 bits of an id.
    EXPECT_EQ(ziRU_SendBySocketId(static_cast<uint16_t>(link_id + 100), &head, 0, 2, b),
              ZIRU_FALSE);
    EXPECT_EQ(ziRU_SendBySocketId(link_id, nullptr, 0, 0, nullptr), ZIRU_FALSE);
}

// Checks the lookup alone, without sending: it follows the same newest-first rule as a send by
// address and falls back to the older link once the newer one has closed.
TEST_F(SendTest, FindLinkGivesNewestLinkOfThePeerOnTheNominalPort) {
    startLibrary();
    auto older = connectDevice("127.0.0.2");
    auto newer = connectDevice("127.0.0.2");
    const uint16_t newer_id = newestLinkId();
    uint16_t id = 0;
    ASSERT_EQ(ziRU_FindLink("127.0.0.2", kDevicePort, &id), ZIRU_TRUE);
    EXPECT_EQ(id, newer_id);
    newer->close();
    ASSERT_EQ(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1).size(), 1u);
    ASSERT_EQ(ziRU_FindLink("127.0.0.2", kDevicePort, &id), ZIRU_TRUE);
    // The older link's id was never noted, but with two links from this address and one closed,
    // any other id found must be the older one's.
    EXPECT_NE(id, newer_id) << "the older link now";

    const struct {
        const char* name;
        const char* ip;
        uint16_t port;
    } missing[] = {
        {"no link from that IP", "127.0.0.9", kDevicePort},
        {"no link on that listening port", "127.0.0.2", kOtherPort},
        {"malformed IP", "not-an-ip", kDevicePort},
    };
    for (const auto& m : missing) {
        // Set afresh for each row. A failed lookup must leave the caller's variable as it was, and
        // 4242 would show a write of zero or of some link's id.
        uint16_t untouched = 4242;
        EXPECT_EQ(ziRU_FindLink(m.ip, m.port, &untouched), ZIRU_FALSE) << m.name;
        EXPECT_EQ(untouched, 4242) << m.name;
    }
    EXPECT_EQ(ziRU_FindLink(nullptr, kDevicePort, &id), ZIRU_FALSE);
    EXPECT_EQ(ziRU_FindLink("127.0.0.2", kDevicePort, nullptr), ZIRU_FALSE);
}

// Unlike a send by address, this call names one link, so nothing may fall through to another link
// of the same peer. Both links come from the same address to make such a mix-up possible.
TEST_F(SendTest, SendByLinkIdReachesOnlyThatOpenLink) {
    // Has to precede startLibrary() for the limit to apply. It leaves room for the 70000-byte body
    // and puts the refusal at 100001.
    setEnv("ZIRU_MAX_BODY", "100000");
    startLibrary();
    auto first = connectDevice();
    const uint16_t first_id = newestLinkId();
    auto second = connectDevice();
    const uint16_t second_id = newestLinkId();
    const ZIRU_HEAD_Para head = makeHead(1915, 3);
    const std::string big(70000, 'b');  // past what a 16-bit length could say
    const auto* b = reinterpret_cast<const uint8_t*>(big.data());
    ASSERT_EQ(ziRU_SendByLinkId(second_id, &head, static_cast<uint32_t>(big.size()), b), ZIRU_TRUE);
    const auto f = second->readFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->second, big);
    EXPECT_EQ(f->first.session_id, 3u);

    // The length claims more than the 70000 bytes that big holds, so the call must be refused on
    // the length alone, before the body is read.
    EXPECT_EQ(ziRU_SendByLinkId(first_id, &head, 100001, b), ZIRU_FALSE) << "over the body limit";
    EXPECT_EQ(ziRU_SendByLinkId(server_id_, &head, 0, nullptr), ZIRU_FALSE) << "a listener";
    EXPECT_EQ(ziRU_SendByLinkId(first_id, nullptr, 0, nullptr), ZIRU_FALSE);
    // A null body is accepted only together with length 0, as the 0-byte sends elsewhere show;
    // with length 5 there would be nothing to read.
    EXPECT_EQ(ziRU_SendByLinkId(first_id, &head, 5, nullptr), ZIRU_FALSE) << "no body";
    first->close();
    ASSERT_EQ(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1).size(), 1u);
    EXPECT_EQ(ziRU_SendByLinkId(first_id, &head, 0, nullptr), ZIRU_FALSE) << "closed";
    // None of the refused sends to the first link may have been rerouted to the second. Proving
    // silence costs the full 100 ms on each good run.
    EXPECT_FALSE(second->readFrame(100ms)) << "nothing went astray";
}

// Sends 16 x 1000 frames through one link, looked up by address on each send, while this thread
// reads them all back.
TEST_F(SendTest, SixteenThreadsOnOneLinkKeepEachThreadsOrder) {
    constexpr int kThreads = 16;
    constexpr int kFrames = 1000;
    startLibrary();
    auto peer = connectDevice();
    auto bodyOf = [](int t, int i) {
        // Now and then a frame too large to be copied into the shared chunks.
        const std::size_t pad = (i % 97 == 0) ? 5000 : static_cast<std::size_t>((t * 31 + i) % 200);
        return std::to_string(t) + ":" + std::to_string(i) + ":" +
               std::string(pad, static_cast<char>('a' + t));
    };
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kFrames; ++i) {
                // The layout that expectEachSendersOrder() takes apart again: thread in the upper
                // half, index in the lower.
                const uint32_t session = static_cast<uint32_t>(t) << 16 | static_cast<uint32_t>(i);
                if (sendByIp("127.0.0.1", kDevicePort, session, bodyOf(t, i)) != ZIRU_TRUE) {
                    ++refused;
                }
            }
        });
    }
    // Reads while the senders are still running, so output drains as it is produced. Joining first
    // would leave all of it to pile up against the output limit.
    expectEachSendersOrder(*peer, kThreads, kFrames, bodyOf);
    for (auto& s : senders) s.join();
    EXPECT_EQ(refused.load(), 0);
}

// Each thread switches between the three ways to send by link id, and its frames must still arrive
// in the order of its calls. The refusals of the queued call are checked at the end.
TEST_F(SendTest, QueuedFramesKeepOrderWithDirectSendsFromEveryThread) {
    constexpr int kThreads = 8;
    constexpr int kFrames = 600;
    startLibrary();
    auto peer = connectDevice();
    const uint16_t link_id = newestLinkId();
    auto bodyOf = [](int t, int i) {
        // Every 89th frame, starting with frame 0, gets 6000 bytes of padding. The others stay
        // below 120, for example (1 * 7 + 10) % 120 = 17 for thread 1, frame 10.
        const std::size_t pad = (i % 89 == 0) ? 6000 : static_cast<std::size_t>((t * 7 + i) % 120);
        return std::to_string(t) + "/" + std::to_string(i) + std::string(pad, 'q');
    };
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kFrames; ++i) {
                const ZIRU_HEAD_Para head =
                    makeHead(1915, static_cast<uint32_t>(t) << 16 | static_cast<uint32_t>(i));
                const std::string body = bodyOf(t, i);
                const auto* b = reinterpret_cast<const uint8_t*>(body.data());
                const auto n = static_cast<uint32_t>(body.size());
                // Runs of queued and of gathered frames between direct ones.
                ZIRU_BOOL ok = ZIRU_FALSE;
                // Five frames go each way in turn: indexes 0 to 4 are queued, 5 to 9 gathered, 10
                // to 14 sent directly, and 15 starts over with queueing.
                switch ((i / 5) % 3) {
                    case 0:
                        ok = ziRU_QueueByLinkId(link_id, &head, n, b);
                        break;
                    case 1:
                        ok = ziRU_GatherByLinkId(link_id, &head, n, b);
                        // True for the last frame of a gathered run, such as index 9. The flush
                        // acts on what the calling thread gathered, so each sender has to do its
                        // own.
                        if (i % 5 == 4) ziRU_FlushGathered();
                        break;
                    default:
                        ok = ziRU_SendByLinkId(link_id, &head, n, b);
                }
                if (ok != ZIRU_TRUE) ++refused;
            }
        });
    }
    expectEachSendersOrder(*peer, kThreads, kFrames, bodyOf);
    for (auto& s : senders) s.join();
    EXPECT_EQ(refused.load(), 0);

    const ZIRU_HEAD_Para head = makeHead(1915, 1);
    EXPECT_EQ(ziRU_QueueByLinkId(server_id_, &head, 0, nullptr), ZIRU_FALSE) << "a listener";
    EXPECT_EQ(ziRU_QueueByLinkId(link_id, nullptr, 0, nullptr), ZIRU_FALSE);
    EXPECT_EQ(ziRU_QueueByLinkId(link_id, &head, 5, nullptr), ZIRU_FALSE) << "no body";
    peer->close();
    ASSERT_EQ(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1).size(), 1u);
    EXPECT_EQ(ziRU_QueueByLinkId(link_id, &head, 0, nullptr), ZIRU_FALSE) << "closed";
}

// Follows gathered frames through the ways they can leave: a flush, another send on the same link,
// and the end of the gathering thread. Two links show that a send on one does not release the
// other's frames.
TEST_F(SendTest, GatheredFramesWaitForTheFlushOrAnotherSendOfTheirLink) {
    startLibrary();
    auto a = connectDevice("127.0.0.2");
    const uint16_t a_id = newestLinkId();
    auto b = connectDevice("127.0.0.3");
    const uint16_t b_id = newestLinkId();
    // The frame belongs to whichever thread runs this lambda, which is why it is also called from
    // a separate thread further down.
    auto gather = [](uint16_t link, uint32_t session) {
        const ZIRU_HEAD_Para head = makeHead(1908, session, 0x4F4B);
        return ziRU_GatherByLinkId(link, &head, 2, reinterpret_cast<const uint8_t*>("{}"));
    };
    ASSERT_EQ(gather(a_id, 1), ZIRU_TRUE);
    ASSERT_EQ(gather(b_id, 2), ZIRU_TRUE);
    ASSERT_EQ(gather(b_id, 3), ZIRU_TRUE);
    EXPECT_FALSE(a->readFrame(100ms)) << "held until the flush";

    // Another send of link b takes b's gathered frames along, first.
    const ZIRU_HEAD_Para command = makeHead(1909, 4);
    ASSERT_EQ(ziRU_SendByLinkId(b_id, &command, 0, nullptr), ZIRU_TRUE);
    // Sessions 2 and 3 were gathered before 4 was sent, so they must arrive in that order with no
    // flush called yet.
    for (uint32_t session : {2u, 3u, 4u}) {
        const auto frame = b->readFrame();
        ASSERT_TRUE(frame) << session;
        EXPECT_EQ(frame->first.session_id, session);
    }

    // Only session 1 for link a is still held at this point, as b's frames have already gone.
    ASSERT_EQ(ziRU_FlushGathered(), ZIRU_TRUE);
    const auto flushed = a->readFrame();
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->first.session_id, 1u);

    // A send of the link from another thread meanwhile goes out by the
    // flush at the latest, and may go before what this thread gathered for the
    // link; this thread's frames keep their order.
    ASSERT_EQ(gather(a_id, 9), ZIRU_TRUE);
    ASSERT_EQ(gather(a_id, 10), ZIRU_TRUE);
    const ZIRU_HEAD_Para other = makeHead(1909, 8);
    // Joined at once, so the send of session 8 has returned before this thread flushes. Which of
    // the two threads' frames goes first is still left open.
    std::thread([&] { EXPECT_EQ(ziRU_SendByLinkId(a_id, &other, 0, nullptr), ZIRU_TRUE); }).join();
    ASSERT_EQ(ziRU_FlushGathered(), ZIRU_TRUE);
    std::vector<uint32_t> sessions;
    for (int i = 0; i < 3; ++i) {
        const auto frame = a->readFrame();
        ASSERT_TRUE(frame) << i;
        sessions.push_back(frame->first.session_id);
    }
    // Gives the position of a session among the three frames read, or 3 if it is absent. Orders 8
    // 9 10, 9 8 10 and 9 10 8 all pass; any with 10 before 9 fails.
    const auto at = [&](uint32_t session) {
        return std::find(sessions.begin(), sessions.end(), session) - sessions.begin();
    };
    EXPECT_LT(at(9), at(10));
    EXPECT_LT(at(8), 3);
    // The second flush must not send again what left with session 4.
    EXPECT_FALSE(b->readFrame(100ms)) << "b's frames went out once";

    // A thread that ends hands over what it gathered.
    std::thread([&] { EXPECT_EQ(gather(a_id, 5), ZIRU_TRUE); }).join();
    const auto handed_over = a->readFrame();
    ASSERT_TRUE(handed_over);
    EXPECT_EQ(handed_over->first.session_id, 5u);

    // The link is checked when the frame is gathered, so the caller learns of a bad id at once and
    // not at the flush.
    EXPECT_EQ(gather(server_id_, 6), ZIRU_FALSE) << "a listener";
    a->close();
    ASSERT_EQ(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1).size(), 1u);
    EXPECT_EQ(gather(a_id, 7), ZIRU_FALSE) << "closed";
    EXPECT_EQ(ziRU_FlushGathered(), ZIRU_TRUE) << "nothing gathered";
}

// Fills the link of a peer that does not read until a send is refused, then reads everything back
// to show that accepted frames are kept and that the link recovers.
TEST_F(SendTest, OutputLimitRefusesSendsUntilPeerReads) {
    setEnv("ZIRU_MAX_PENDING", "65536");
    startLibrary();
    auto peer = connectDevice();
    // One such frame fits under the 65536-byte limit but two do not, so the limit is reached soon
    // after the kernel stops taking data.
    const std::string body(60000, 'p');
    uint32_t accepted = 0;
    // The kernel's buffers fill first; after that the queue holds at most the limit.
    while (accepted < 2000 && sendByIp("127.0.0.1", kDevicePort, accepted, body) == ZIRU_TRUE) {
        ++accepted;
    }
    ASSERT_LT(accepted, 2000u) << "the limit never refused a send";
    for (uint32_t i = 0; i < accepted; ++i) {
        const auto f = peer->readFrame();
        ASSERT_TRUE(f);
        ASSERT_EQ(f->first.session_id, i);
        ASSERT_EQ(f->second.size(), body.size());
    }
    // With the output drained the link takes frames again. That this frame is the next one read
    // also shows that the refused send left no bytes in the stream.
    EXPECT_EQ(sendByIp("127.0.0.1", kDevicePort, 99999, "again"), ZIRU_TRUE);
    EXPECT_EQ(peer->readFrame()->second, "again");
}

// Runs the same scenario once for each way of sending: two gathered frames, then one frame by the
// call under test, which must come third.
TEST_F(SendTest, EverySendOfTheGatheringThreadGoesBehindWhatItGatheredForTheLink) {
    startLibrary();
    auto peer = connectDevice();
    const uint16_t link_id = newestLinkId();
    using Send = std::function<ZIRU_BOOL(const ZIRU_HEAD_Para&)>;
    // std::function gives lambdas of different types one common type, so they fit in a table. They
    // capture link_id by reference and are used only within this test.
    const struct {
        const char* name;
        Send send;
    } sends[] = {
        {"by link id",
         [&](const ZIRU_HEAD_Para& h) { return ziRU_SendByLinkId(link_id, &h, 0, nullptr); }},
        {"queued by link id",
         [&](const ZIRU_HEAD_Para& h) { return ziRU_QueueByLinkId(link_id, &h, 0, nullptr); }},
        {"by address",
         [&](const ZIRU_HEAD_Para& h) {
             return ziRU_TcpSendBy_IPPORT("127.0.0.1", kDevicePort, &h, 0, 0, nullptr, 0);
         }},
        {"by socket id",
         [&](const ZIRU_HEAD_Para& h) { return ziRU_SendBySocketId(link_id, &h, 0, 0, nullptr); }},
    };
    uint32_t session = 1;
    for (const auto& s : sends) {
        // The first frame joins the link's queue, the second waits in this
        // thread's buffer; the send must not overtake either.
        const uint32_t first = session;
        // The session counter runs on across rows: the first row gathers 1 and 2 and sends 3, the
        // second gathers 4 and 5 and sends 6.
        for (int i = 0; i < 2; ++i) {
            const ZIRU_HEAD_Para head = makeHead(1908, session++);
            ASSERT_EQ(
                ziRU_GatherByLinkId(link_id, &head, 2, reinterpret_cast<const uint8_t*>("{}")),
                ZIRU_TRUE);
        }
        ASSERT_EQ(s.send(makeHead(1909, session++)), ZIRU_TRUE) << s.name;
        for (uint32_t expected = first; expected < session; ++expected) {
            const auto f = peer->readFrame();
            ASSERT_TRUE(f) << s.name;
            EXPECT_EQ(f->first.session_id, expected) << s.name;
        }
        // The send should have taken both gathered frames along. A frame sent by both the send and
        // this flush would turn up as a duplicate in the read below.
        ASSERT_EQ(ziRU_FlushGathered(), ZIRU_TRUE);
        EXPECT_FALSE(peer->readFrame(50ms)) << s.name << ": nothing left for the flush";
    }
}

// The output limit has to hold for gathered frames too, and a frame whose gather call succeeded
// must still be delivered once the peer reads.
TEST_F(SendTest, GatheredFramesOfAPeerThatDoesNotReadStopAtTheOutputLimit) {
    setEnv("ZIRU_MAX_PENDING", "65536");
    startLibrary();
    auto peer = connectDevice();
    const uint16_t link_id = newestLinkId();
    const std::string body(1000, 'g');
    uint32_t accepted = 0;
    // Flushed now and then, as the SDK's worker does: the kernel's buffers
    // fill, then the link's queue up to its limit.
    while (accepted < 20000) {
        const ZIRU_HEAD_Para head = makeHead(1908, accepted);
        if (ziRU_GatherByLinkId(link_id, &head, static_cast<uint32_t>(body.size()),
                                reinterpret_cast<const uint8_t*>(body.data())) != ZIRU_TRUE) {
            break;
        }
        // Flushes after frames 16, 32 and so on. Counting happens only after success, so a refused
        // frame never uses up a session id.
        if (++accepted % 16 == 0) ziRU_FlushGathered();
    }
    // Up to 15 accepted frames may still be held since the last flush. Without this one the read
    // loop below would wait for them in vain.
    ziRU_FlushGathered();
    ASSERT_LT(accepted, 20000u) << "the limit never refused a gathered frame";
    for (uint32_t i = 0; i < accepted; ++i) {
        const auto f = peer->readFrame();
        ASSERT_TRUE(f) << i;
        ASSERT_EQ(f->first.session_id, i);
    }
}

TEST_F(SendTest, PeerClosingDuringLargeWriteRaisesNoSignal) {
    // With the default disposition a SIGPIPE would end this process.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    struct sigaction old {};
    // Keeps the previous disposition in old, because the setting is process-wide and would
    // otherwise carry over into later tests.
    ASSERT_EQ(::sigaction(SIGPIPE, &dfl, &old), 0);
    startLibrary();
    auto peer = connectDevice();
    const std::string mib(1 << 20, 'm');
    std::atomic<bool> done{false};
    // Offers up to 64 MiB, far more than the peer takes. Results are ignored, since sends may be
    // refused at the output limit or after the close.
    std::thread sender([&] {
        for (uint32_t i = 0; i < 64 && !done; ++i) sendByIp("127.0.0.1", kDevicePort, i, mib);
    });
    EXPECT_TRUE(peer->readFrame());  // output is flowing; now vanish with more unread
    peer->close();
    // EXPECT and not ASSERT: an early return here would destroy the running sender thread and end
    // the process.
    EXPECT_EQ(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1).size(), 1u);
    done = true;
    sender.join();
    EXPECT_EQ(sendByIp("127.0.0.1", kDevicePort, 100, mib), ZIRU_FALSE) << "the link is gone";
    ::sigaction(SIGPIPE, &old, nullptr);
}

// Opens 1000 links at once and has each frame echoed from the receive callback, checking that ids
// stay distinct and each answer returns on its own link.
TEST_F(SendTest, ThousandLinksEachEchoed) {
    constexpr int kLinks = 1000;
    // Both ends of each connection live in this process, so every link costs two descriptors.
    raiseDescriptorLimit();
    setEnv("ZIRU_MAX_LINKS_PER_ADDRESS", std::to_string(kLinks));  // all from 127.0.0.1
    // Installed before the library starts. It answers on the socket the frame came from and reuses
    // the received header, so the session id travels back unchanged.
    const OnFrameScope on_frame([](const Received& r) {
        ziRU_SendBySocketId(r.socket_id, &r.head, 0, static_cast<uint16_t>(r.body.size()),
                            reinterpret_cast<const uint8_t*>(r.body.data()));
    });
    startLibrary();
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < kLinks; ++i) {
        peers.push_back(std::make_unique<Peer>(realPort(kDevicePort)));
        ASSERT_TRUE(peers.back()->connected()) << i;
    }
    // The notices are awaited together, after all peers have connected. TCP can complete a
    // connection before the library has accepted it, so connected() alone does not prove that the
    // link exists.
    const auto opened = Recorder::get().waitNotices(ZIRU_CONN_OPENED, kLinks);
    ASSERT_EQ(opened.size(), static_cast<std::size_t>(kLinks));
    std::vector<uint16_t> ids;
    for (const auto& n : opened) ids.push_back(n.socket_id);
    std::sort(ids.begin(), ids.end());
    // std::unique only finds equal neighbours, hence the sort before it. It returns the end when
    // it has dropped nothing.
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "socket ids are unique";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), server_id_), 0);

    // All requests go out before any answer is read, so many links are busy at the same time.
    for (int i = 0; i < kLinks; ++i) {
        ASSERT_TRUE(peers[i]->sendAll(
            frame::encodeFrame(makeHead(2112, static_cast<uint32_t>(i)), std::to_string(i))));
    }
    for (int i = 0; i < kLinks; ++i) {
        const auto f = peers[i]->readFrame();
        ASSERT_TRUE(f) << i;
        // Session id and body both carry the link's number, so an echo delivered to the wrong peer
        // fails here.
        EXPECT_EQ(f->first.session_id, static_cast<uint32_t>(i));
        EXPECT_EQ(f->second, std::to_string(i));
    }
}

}  // namespace
}  // namespace linktest
