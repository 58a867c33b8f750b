// The receive path over real loopback links: framing in any segmentation,
// large bodies, protocol violations and peers that vanish.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link_harness.h"

namespace linktest {
namespace {

using ReceiveTest = LinkTest;

// Builds count frames back to back in one buffer. Bodies count from 0 and session ids from 1, so
// the third frame holds {"n":2} under session 3, and a lost, repeated or swapped frame shows up in
// either value.
std::vector<uint8_t> framesOf(std::size_t count) {
    std::vector<uint8_t> stream;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string body = "{\"n\":" + std::to_string(i) + "}";
        frame::appendFrame(stream, makeHead(2112, static_cast<uint32_t>(i + 1)), body.data(),
                           body.size());
    }
    return stream;
}

// One way of cutting a stream into sends. TCP keeps no borders between sends, so the library's
// reads may join or split these pieces further.
struct Segmentation {
    const char* name;
    std::size_t frames;
    std::size_t piece;  // bytes per send; 0 for the whole stream in one send
};

TEST_F(ReceiveTest, DeliversEveryFrameWhateverTheSegmentation) {
    startLibrary();
    const Segmentation cases[] = {
        {"one byte at a time", 3, 1},
        {"many frames in one segment", 500, 0},
        {"pieces across frame borders", 50, 37},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The waits count everything recorded, so each case has to begin with an empty recorder.
        Recorder::get().reset();
        auto peer = connectDevice();
        const uint16_t link_id = newestLinkId();
        const auto stream = framesOf(c.frames);
        // Zero becomes the full length, which gives a single pass; used as the step of the loop it
        // would never end.
        const std::size_t piece = c.piece == 0 ? stream.size() : c.piece;
        for (std::size_t off = 0; off < stream.size(); off += piece) {
            // The last piece may be shorter: a stream of 100 bytes cut by 37 goes out as 37, 37
            // and 26.
            ASSERT_TRUE(peer->sendAll(stream.data() + off, std::min(piece, stream.size() - off)));
        }
        const auto got = Recorder::get().waitFrames(c.frames);
        // waitFrames returns on at least that many frames, so the equality also catches surplus
        // ones.
        ASSERT_EQ(got.size(), c.frames);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Received& r = got[i];
            EXPECT_EQ(r.body, "{\"n\":" + std::to_string(i) + "}");
            EXPECT_TRUE(r.nul_terminated);
            EXPECT_EQ(r.head.session_id, i + 1) << "stream order";
            EXPECT_EQ(r.head.cmd, 2112);
            EXPECT_EQ(r.head.flag, 0x8000);
            EXPECT_EQ(r.head.device_id, 123456u);
            EXPECT_EQ(r.socket_id, link_id);
            EXPECT_EQ(r.second, 0);
            EXPECT_EQ(r.ip, "127.0.0.1");
            EXPECT_EQ(r.port, "8021") << "the nominal listening port, not the real one";
        }
        peer->close();
        // Waits for the close to be recorded, so that this notice cannot land among those of the
        // next case after its reset.
        Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1);
    }
}

TEST_F(ReceiveTest, DeliversBodyOfSixteenMebibytes) {
    startLibrary();
    auto peer = connectDevice();
    // Exactly the default limit, which is therefore still allowed.
    std::string body(frame::kDefaultMaxBody, 'x');
    // Letters at uneven distances make a shifted or swapped block visible: offset 0 gets 'a', 4093
    // gets 'l' (4093 % 26 = 11) and 8186 gets 'w'.
    for (std::size_t i = 0; i < body.size(); i += 4093) body[i] = static_cast<char>('a' + i % 26);
    const auto stream = frame::encodeFrame(makeHead(2114, 7), body);
    // sendAll blocks until the library has taken enough of the stream, so it runs beside the test
    // thread, which meanwhile waits with a time limit.
    std::thread sender([&] { EXPECT_TRUE(peer->sendAll(stream)); });
    const auto got = Recorder::get().waitFrames(1);
    // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
    // that is still joinable ends the process.
    sender.join();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body.size(), body.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies of 16 MiB.
    EXPECT_TRUE(got[0].body == body);
    EXPECT_TRUE(got[0].nul_terminated);
}

// A single byte overwritten in an otherwise good frame, so that just one rule is broken per case.
struct Violation {
    const char* name;
    std::size_t offset;  // byte of a good preamble to change
    uint8_t value;
};

TEST_F(ReceiveTest, ProtocolViolationClosesLinkWithoutReceiveCall) {
    startLibrary();
    // Byte 7 is the one worth 2^24 in the body length: with the body "{}" the announced length
    // turns from 2 into 16777218, two more than the default limit.
    const Violation cases[] = {
        {"wrong magic", 2, 'X'}, {"length over the limit", 7, 0x01},  // 16 MiB + the body's length
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder::get().reset();
        auto peer = connectDevice();
        const uint16_t link_id = newestLinkId();
        auto bad = frame::encodeFrame(makeHead(2112, 1), std::string("{}"));
        bad[c.offset] = c.value;
        auto stream = bad;
        const auto good = frame::encodeFrame(makeHead(2112, 2), std::string("{}"));
        // A good frame right behind the bad one shows that the link is given up, not searched for
        // the next valid start.
        stream.insert(stream.end(), good.begin(), good.end());  // never delivered

        // The counters run on from case to case, so only the difference is checked.
        ZIRU_Counters before{};
        ASSERT_EQ(ziRU_GetCounters(&before), ZIRU_TRUE);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(peer->sendAll(stream));
        // The close notice is the point the test waits on: log, counter and frames are read after
        // it, which relies on the library having logged and counted the violation before it
        // notifies.
        const auto closed = Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1);
        const std::string log = ::testing::internal::GetCapturedStderr();
        ZIRU_Counters after{};
        ASSERT_EQ(ziRU_GetCounters(&after), ZIRU_TRUE);
        EXPECT_EQ(after.protocol_violations, before.protocol_violations + 1);
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_EQ(closed[0].socket_id, link_id);
        EXPECT_EQ(closed[0].type, ZIRU_CONN_TYPE_TCP);
        EXPECT_EQ(closed[0].port, 8021);
        EXPECT_TRUE(peer->waitClosed());
        EXPECT_TRUE(Recorder::get().frames().empty());
        EXPECT_NE(log.find("protocol violation"), std::string::npos) << log;
    }
}

TEST_F(ReceiveTest, BodyLimitFollowsTheSetting) {
    // Has to come before startLibrary, because the environment is read by ziRU_Init.
    setEnv("ZIRU_MAX_BODY", "10");
    startLibrary();
    auto peer = connectDevice();
    // Ten bytes meet the limit exactly and are delivered; the eleven sent further down exceed it
    // by one and cost the peer its link.
    ASSERT_TRUE(peer->sendAll(frame::encodeFrame(makeHead(1, 1), std::string(10, 'a'))));
    ASSERT_EQ(Recorder::get().waitFrames(1).size(), 1u);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(peer->sendAll(frame::encodeFrame(makeHead(1, 2), std::string(11, 'a'))));
    EXPECT_EQ(Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1).size(), 1u);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Recorder::get().frames().size(), 1u);
}

TEST_F(ReceiveTest, PeerVanishingMidFrameClosesOnlyItsLink) {
    startLibrary();
    auto stayer = connectDevice();
    // Connected last, so that newestLinkId names this link and not the stayer's.
    auto leaver = connectDevice();
    const uint16_t leaver_id = newestLinkId();
    const auto stream = frame::encodeFrame(makeHead(2112, 1), std::string(1000, 'q'));
    // 500 bytes cannot complete a frame whose body alone has 1000, so the link ends with a frame
    // half read.
    ASSERT_TRUE(leaver->sendAll(stream.data(), 500));
    leaver->close();
    const auto closed = Recorder::get().waitNotices(ZIRU_CONN_CLOSED, 1);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].socket_id, leaver_id);
    EXPECT_EQ(closed[0].ip, "127.0.0.1");

    // The same frame, now whole and on the other link: it arrives intact only if nothing of the
    // leaver's half has mixed into it.
    ASSERT_TRUE(stayer->sendAll(stream));
    const auto got = Recorder::get().waitFrames(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].socket_id, leaver_id);
    EXPECT_EQ(got[0].body, std::string(1000, 'q'));
}

TEST_F(ReceiveTest, ReceiveFunctionSeesNulAtEmbeddedNulAndAtEnd) {
    startLibrary();
    auto peer = connectDevice();
    // The explicit length 3 is needed, as a string built from the literal alone would end at the
    // first NUL and hold just "a".
    ASSERT_TRUE(peer->sendAll(frame::encodeFrame(makeHead(1, 1), std::string("a\0b", 3))));
    // An empty body still makes a frame of its own and leads to a receive call, which is why two
    // are awaited.
    ASSERT_TRUE(peer->sendAll(frame::encodeFrame(makeHead(1, 2), std::string())));
    const auto got = Recorder::get().waitFrames(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body, std::string("a\0b", 3)) << "the length counts, not the NUL";
    EXPECT_TRUE(got[1].body.empty());
    EXPECT_TRUE(got[1].nul_terminated);
}

}  // namespace
}  // namespace linktest
