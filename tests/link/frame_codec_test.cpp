// Frame encoder and incremental decoder: exact bytes, every way of splitting a
// stream, and the refusals.
#include "frame/frame_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ziru::frame::Decoder;

// Each test builds frames with the encoder and hands them to the decoder or to the one-shot
// datagram function, then compares bytes, bodies and headers. A frame here is 28 bytes of preamble
// (magic, body length, 20 header bytes) followed by the body. The stream tests rely on one
// contract: a feed call reports in `used` how much it took, and the caller advances by that amount
// and offers the rest again. After a refusal the decoder stays refused until it is reset. The
// sample header gives its fields distinct bytes, so a swapped or misplaced field shows up.
ZIRU_HEAD_Para sampleHead() {
    ZIRU_HEAD_Para h{};
    h.flag = 0x8000;
    h.msg_class = 0x80;
    h.msg_type = 0x43;
    h.cmd = 1909;
    h.status = 0x4F4B;
    h.dev_type = 16;
    h.reserved[0] = 0xAA;  // padding never reaches the wire
    h.device_id = 0x01020304;
    h.session_id = 0xA1B2C3D4;
    return h;
}

// Compares field by field and leaves `reserved` out. The sample sets a reserved byte to 0xAA, but
// the wire carries zeros there, so a memcmp of the two structs would fail on a correct round trip.
bool sameHead(const ZIRU_HEAD_Para& a, const ZIRU_HEAD_Para& b) {
    return a.flag == b.flag && a.msg_class == b.msg_class && a.msg_type == b.msg_type &&
           a.cmd == b.cmd && a.status == b.status && a.dev_type == b.dev_type &&
           a.device_id == b.device_id && a.session_id == b.session_id;
}

// Feeds the stream in pieces of `step` bytes and collects every frame body.
std::vector<std::string> decodeInSteps(const std::vector<uint8_t>& stream, std::size_t step,
                                       Decoder::Result* last = nullptr) {
    Decoder dec;
    std::vector<std::string> bodies;
    Decoder::Result r = Decoder::Result::kNeedMore;
    // No increment here: `off` moves only by what the decoder reports as used.
    for (std::size_t off = 0; off < stream.size();) {
        std::size_t piece = std::min(step, stream.size() - off);
        // One piece can hold several frames, and feed returns at each finished one, so the
        // remainder is offered again until the piece is used up.
        while (piece > 0) {
            std::size_t used = 0;
            r = dec.feed(stream.data() + off, piece, used);
            off += used;
            piece -= used;
            if (r == Decoder::Result::kBad) {
                if (last) *last = r;
                return bodies;
            }
            if (r == Decoder::Result::kFrame) {
                EXPECT_EQ(dec.body()[dec.bodyLength()], 0) << "body is NUL-terminated";
                // The length is passed explicitly, so a body containing zero bytes is collected
                // whole.
                bodies.emplace_back(reinterpret_cast<const char*>(dec.body()), dec.bodyLength());
            }
        }
    }
    if (last) *last = r;
    return bodies;
}

TEST(FrameCodec, EncodesExactBytes) {
    const std::vector<uint8_t> got = ziru::frame::encodeFrame(sampleHead(), std::string("{}"));
    // Multi-byte fields go out low byte first: 1909 is 0x0775 and becomes 75 07. The 0xAA set in
    // the sample header must appear as zero padding.
    const std::vector<uint8_t> want = {0x5A, 0x52, 0x48, 0x31,  // magic
                                       0x02, 0x00, 0x00, 0x00,  // body length
                                       0x00, 0x80,              // flag
                                       0x80, 0x43,              // msg_class, msg_type
                                       0x75, 0x07,              // cmd 1909
                                       0x4B, 0x4F,              // status
                                       0x10, 0x00, 0x00, 0x00,  // dev_type and zero padding
                                       0x04, 0x03, 0x02, 0x01,  // device_id
                                       0xD4, 0xC3, 0xB2, 0xA1,  // session_id
                                       '{',  '}'};
    EXPECT_EQ(got, want);
    // Offset 8 skips the magic and the length, which is where the 20 header bytes begin.
    EXPECT_TRUE(sameHead(ziru::frame::decodeHeader(got.data() + 8), sampleHead()));
}

TEST(FrameCodec, DecodesAnySplitOfAStream) {
    std::vector<uint8_t> stream;
    // The bodies cover an empty frame, a single byte, and a length that needs two length bytes
    // (300 is 0x012C).
    const std::vector<std::string> bodies = {"", "a", std::string(300, 'x'), "{\"k\":1}"};
    for (const auto& b : bodies) ziru::frame::appendFrame(stream, sampleHead(), b.data(), b.size());
    // The stream is 4 * 28 + 308 = 420 bytes. Step 1 splits every field, 28 ends the first piece
    // exactly on the empty first frame, 29 takes one byte of the next frame with it, and 1000
    // delivers all four frames in one piece.
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{28},
                             std::size_t{29}, std::size_t{1000}}) {
        EXPECT_EQ(decodeInSteps(stream, step), bodies) << "step " << step;
    }
}

TEST(FrameCodec, KeepsEmbeddedNulAndReportsHeader) {
    // The explicit length 3 is needed: built from the literal alone, the string would stop at the
    // embedded zero.
    const std::string body("a\0b", 3);
    const auto stream = ziru::frame::encodeFrame(sampleHead(), body);
    Decoder dec;
    std::size_t used = 0;
    ASSERT_EQ(dec.feed(stream.data(), stream.size(), used), Decoder::Result::kFrame);
    EXPECT_EQ(used, stream.size());
    EXPECT_EQ(dec.bodyLength(), 3u);
    // Compares four bytes for a three-byte body: the fourth is the terminator that both the
    // decoder and std::string keep after the data.
    EXPECT_EQ(std::memcmp(dec.body(), body.data(), 4), 0);
    EXPECT_TRUE(sameHead(dec.head(), sampleHead()));
}

TEST(FrameCodec, InPlaceHandsOutWholeFramesAndCopiesOnlyFramesSplitAcrossPieces) {
    std::vector<uint8_t> stream;
    const std::vector<std::string> bodies = {"whole", std::string(100, 's'), "", "tail"};
    for (const auto& b : bodies) ziru::frame::appendFrame(stream, sampleHead(), b.data(), b.size());
    // 28 + 5 = 33, so the pieces end at 33, 83 and 221. The second piece holds the 28 preamble
    // bytes and 22 of the 100 body bytes of the second frame. The third holds its other 78 bytes
    // and the last two frames whole.
    const std::size_t first_frame = ziru::frame::kPreambleSize + bodies[0].size();
    // Pieces: the first frame alone, then a cut inside the second frame.
    const std::size_t cuts[] = {first_frame, first_frame + 50, stream.size()};
    std::vector<uint8_t> buf(stream.begin(), stream.end());
    buf.push_back(0x77);  // the spare byte past the last piece
    Decoder dec;
    std::vector<std::string> got;
    std::vector<bool> in_place;
    std::size_t off = 0;
    for (std::size_t cut : cuts) {
        while (off < cut) {
            std::size_t used = 0;
            const auto r = dec.feedInPlace(buf.data() + off, cut - off, used);
            ASSERT_NE(r, Decoder::Result::kBad);
            // Must come before the checks below, which expect an in-place body to end exactly at
            // `buf.data() + off`.
            off += used;
            if (r != Decoder::Result::kFrame) continue;
            got.emplace_back(reinterpret_cast<const char*>(dec.body()), dec.bodyLength());
            in_place.push_back(dec.inPlace());
            if (dec.inPlace()) {
                EXPECT_GE(dec.body(), buf.data());
                EXPECT_EQ(dec.body() + dec.bodyLength(), buf.data() + off) << "ends where used";
            } else {
                // Only the copied body is checked for a terminator. In place, the byte after a
                // body is the caller's own, usually the start of the next frame.
                EXPECT_EQ(dec.body()[dec.bodyLength()], 0);
            }
        }
        if (off == first_frame + 50) {
            EXPECT_EQ(dec.unfinishedBytes(), 50u) << "only the begun frame is kept";
        }
    }
    EXPECT_EQ(got, bodies);
    EXPECT_EQ(in_place, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(dec.unfinishedBytes(), 0u);
    // The comparison stops before the spare byte, so it covers just the 221 stream bytes.
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.end() - 1), stream) << "input untouched";
}

// One damaged frame: `value` replaces the byte at `flip_offset` outright, and `max_body` is the
// limit the decoder is built with.
struct BadCase {
    const char* name;
    std::size_t flip_offset;  // byte of a good frame to change
    uint8_t value;
    uint32_t max_body;
};

TEST(FrameCodec, RefusesBadPreambles) {
    const BadCase cases[] = {
        {"first magic byte", 0, 'X', ziru::frame::kDefaultMaxBody},
        {"last magic byte", 3, '2', ziru::frame::kDefaultMaxBody},
        {"length over the limit", 7, 0x01, ziru::frame::kDefaultMaxBody},  // 16 MiB + 5
        {"length over a small limit", 4, 0x10, 8},
    };
    for (const auto& c : cases) {
        auto stream = ziru::frame::encodeFrame(sampleHead(), std::string("hello"));
        // Bytes 0 to 3 are magic and 4 to 7 the length, lowest byte first. Writing 0x10 at offset
        // 4 turns the length 5 into 16, over the limit of 8.
        stream[c.flip_offset] = c.value;
        Decoder dec(c.max_body);
        std::size_t used = 0;
        EXPECT_EQ(dec.feed(stream.data(), stream.size(), used), Decoder::Result::kBad) << c.name;
        // The refusal must come from the preamble alone, before any body byte is taken.
        EXPECT_LE(used, ziru::frame::kPreambleSize) << c.name;
        EXPECT_EQ(dec.feed(stream.data(), stream.size(), used), Decoder::Result::kBad)
            << c.name << ": stays bad";
        dec.reset();
        // The two-byte body fits even the case whose limit is 8, so a failure here can only come
        // from state that survived the reset.
        const auto good = ziru::frame::encodeFrame(sampleHead(), std::string("ok"));
        EXPECT_EQ(dec.feed(good.data(), good.size(), used), Decoder::Result::kFrame)
            << c.name << ": usable after reset";
    }
}

TEST(FrameCodec, AcceptsBodyOfExactlyTheLimit) {
    const std::string body(16, 'z');
    const auto stream = ziru::frame::encodeFrame(sampleHead(), body);
    // The limit is inclusive: 16 bytes pass with a limit of 16.
    Decoder dec(16);
    std::size_t used = 0;
    EXPECT_EQ(dec.feed(stream.data(), stream.size(), used), Decoder::Result::kFrame);
}

TEST(FrameCodec, TruncatedStreamNeedsMore) {
    const auto stream = ziru::frame::encodeFrame(sampleHead(), std::string("hello"));
    // Runs from no bytes at all to one byte short of the 33-byte frame, with a fresh decoder each
    // time.
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        Decoder dec;
        std::size_t used = 0;
        EXPECT_EQ(dec.feed(stream.data(), cut, used), Decoder::Result::kNeedMore) << cut;
        // An incomplete frame is still taken in full, so a caller never has to offer the same
        // bytes twice.
        EXPECT_EQ(used, cut);
    }
}

TEST(FrameCodec, DatagramMustHoldExactlyOneFrame) {
    const auto good = ziru::frame::encodeFrame(sampleHead(), std::string("udp"));
    ZIRU_HEAD_Para head{};
    const uint8_t* body = nullptr;
    uint32_t len = 0;
    ASSERT_TRUE(ziru::frame::decodeDatagram(good.data(), good.size(), 1024, head, body, len));
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), len), "udp");
    EXPECT_TRUE(sameHead(head, sampleHead()));

    auto extra = good;
    extra.push_back(0);
    auto bad_magic = good;
    bad_magic[1] = 0;
    // The good datagram is 31 bytes. The cases cut it inside the 28-byte preamble, drop its last
    // body byte, add one byte after it, or set a limit of 2 below its body length of 3.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t max_body;
    } cases[] = {
        {"empty", {}, 1024},
        {"short preamble", std::vector<uint8_t>(good.begin(), good.begin() + 27), 1024},
        {"missing body byte", std::vector<uint8_t>(good.begin(), good.end() - 1), 1024},
        {"trailing byte", extra, 1024},
        {"wrong magic", bad_magic, 1024},
        {"over the limit", good, 2},
    };
    for (const auto& c : cases) {
        // For the empty case `data()` may be null, so the function has to refuse on the size
        // without reading.
        EXPECT_FALSE(ziru::frame::decodeDatagram(c.bytes.data(), c.bytes.size(), c.max_body, head,
                                                 body, len))
            << c.name;
    }
}

}  // namespace
