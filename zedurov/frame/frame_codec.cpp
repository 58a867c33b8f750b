// Frame encoder and incremental decoder of the device link.
#include "frame/frame_codec.h"

#include <algorithm>
#include <cstring>

namespace ziru::frame {

namespace {

// A decoder keeps at most this much body capacity between frames, so that one
// large frame does not pin its buffer for the rest of the link's life.
constexpr std::size_t kKeptCapacity = 64 * 1024;

// Writing byte by byte gives little-endian output on any host and needs no alignment of p.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or more
// shifted by 24 would not fit.
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// The caller provides kPreambleSize (28) writable bytes at out; nothing here checks that.
void encodePreamble(const ZIRU_HEAD_Para& head, uint32_t body_len, uint8_t* out) {
    std::memcpy(out, kMagic, sizeof kMagic);
    put32(out + 4, body_len);
    uint8_t* h = out + 8;
    put16(h + 0, head.flag);
    h[2] = head.msg_class;
    h[3] = head.msg_type;
    put16(h + 4, head.cmd);
    put16(h + 6, head.status);
    h[8] = head.dev_type;
    // Written explicitly, because out may hold old bytes and head.reserved is not to reach the
    // wire.
    h[9] = h[10] = h[11] = 0;
    put32(h + 12, head.device_id);
    put32(h + 16, head.session_id);
}

void appendFrame(std::vector<uint8_t>& out, const ZIRU_HEAD_Para& head, const void* body,
                 std::size_t body_len) {
    // Kept as an offset and not a pointer, since the resize may move the buffer. For the same
    // reason body must not point into out.
    const std::size_t start = out.size();
    out.resize(start + kPreambleSize + body_len);
    encodePreamble(head, static_cast<uint32_t>(body_len), out.data() + start);
    // An empty body may come with a null pointer, which memcpy must not be given.
    if (body_len != 0) std::memcpy(out.data() + start + kPreambleSize, body, body_len);
}

std::vector<uint8_t> encodeFrame(const ZIRU_HEAD_Para& head, const void* body,
                                 std::size_t body_len) {
    std::vector<uint8_t> out;
    out.reserve(kPreambleSize + body_len);
    appendFrame(out, head, body, body_len);
    return out;
}

std::vector<uint8_t> encodeFrame(const ZIRU_HEAD_Para& head, const std::string& body) {
    return encodeFrame(head, body.data(), body.size());
}

// The reserved bytes of the input are ignored and stay 0 in the result.
ZIRU_HEAD_Para decodeHeader(const uint8_t* h) {
    ZIRU_HEAD_Para head{};
    head.flag = get16(h + 0);
    head.msg_class = h[2];
    head.msg_type = h[3];
    head.cmd = get16(h + 4);
    head.status = get16(h + 6);
    head.dev_type = h[8];
    head.device_id = get32(h + 12);
    head.session_id = get32(h + 16);
    return head;
}

Decoder::Result Decoder::feed(const uint8_t* data, std::size_t len, std::size_t& consumed) {
    return take(data, len, consumed, false);
}

Decoder::Result Decoder::feedInPlace(uint8_t* data, std::size_t len, std::size_t& consumed) {
    return take(data, len, consumed, true);
}

// Runs in two stages across calls: preamble_ is filled first, then body_, with have_ counting the
// bytes of both. Once have_ reaches 28, later calls skip the first stage and go straight to the
// body. At most one frame is completed per call, so the caller loops over what consumed leaves.
Decoder::Result Decoder::take(const uint8_t* data, std::size_t len, std::size_t& consumed,
                              bool in_place) {
    consumed = 0;
    in_place_ = nullptr;
    // After a bad frame every call fails with consumed at 0 until reset is called.
    if (bad_) return Result::kBad;
    std::size_t pos = 0;
    if (have_ < kPreambleSize) {
        // True when no byte of this frame came in an earlier call; only then can the frame lie
        // wholly in data.
        const bool fresh = have_ == 0;
        const std::size_t n = std::min(kPreambleSize - have_, len);
        std::memcpy(preamble_ + have_, data, n);
        // Check the magic as soon as its bytes are here, so garbage is refused
        // without waiting for a whole preamble.
        for (std::size_t i = have_; i < have_ + n && i < sizeof kMagic; ++i) {
            if (preamble_[i] != kMagic[i]) {
                bad_ = true;
                // Counts up to and including the wrong byte: with two magic bytes held from before
                // and a wrong third one first in data, consumed is 1.
                consumed = i - have_ + 1;
                return Result::kBad;
            }
        }
        have_ += n;
        pos = n;
        if (have_ < kPreambleSize) {
            consumed = pos;
            return Result::kNeedMore;
        }
        body_len_ = get32(preamble_ + 4);
        // Checked before any body memory is reserved, so an oversized announcement costs nothing.
        if (body_len_ > max_body_) {
            bad_ = true;
            consumed = pos;
            return Result::kBad;
        }
        head_ = decodeHeader(preamble_ + 8);
        // With 40 bytes in data and a body length of 10, the 12 bytes after the preamble suffice
        // and consumed becomes 38. The byte at data[38] then begins the next frame, so a caller
        // that writes a terminator there has to restore it before feeding the rest.
        if (in_place && fresh && len - pos >= body_len_) {
            // The whole frame is here: hand out the caller's bytes.
            in_place_ = const_cast<uint8_t*>(data + pos);
            have_ = 0;
            consumed = pos + body_len_;
            return Result::kFrame;
        }
        if (body_.capacity() > kKeptCapacity && body_len_ < kKeptCapacity) {
            std::vector<uint8_t>().swap(body_);
        }
        body_.clear();
    }
    const std::size_t frame_size = kPreambleSize + std::size_t{body_len_};
    const std::size_t n = std::min(frame_size - have_, len - pos);
    appendBody(data + pos, n);
    have_ += n;
    pos += n;
    consumed = pos;
    if (have_ < frame_size) return Result::kNeedMore;
    // The terminator is not counted in body_len_.
    body_.push_back(0);
    // Only the progress counter is cleared; head_, body_len_ and body_ keep the finished frame
    // readable until the next feed.
    have_ = 0;
    return Result::kFrame;
}

void Decoder::appendBody(const uint8_t* data, std::size_t n) {
    // Grow with what arrives rather than with what the peer announces, and
    // never past the announced length and its terminator.
    const std::size_t need = body_.size() + n;
    // For an announced 1000 bytes arriving as 600 and 400, the first call reserves 600; the second
    // needs 1000, doubling would give 1200, and the cap makes it 1001.
    if (need > body_.capacity()) {
        const std::size_t whole = std::size_t{body_len_} + 1;
        body_.reserve(std::min(std::max(need, 2 * body_.capacity()), whole));
    }
    body_.insert(body_.end(), data, data + n);
}

// Does nothing in the middle of a frame, where body_ holds bytes already received. Between frames
// it also invalidates a copied body that was handed out.
void Decoder::releaseMemory() {
    if (have_ == 0) std::vector<uint8_t>().swap(body_);
}

// The only way out of the bad state; the body limit is kept. Bytes of an unfinished frame are
// lost, so the next byte fed must begin a frame.
void Decoder::reset() {
    have_ = 0;
    body_len_ = 0;
    bad_ = false;
    in_place_ = nullptr;
    head_ = ZIRU_HEAD_Para{};
    std::vector<uint8_t>().swap(body_);
}

bool decodeDatagram(const uint8_t* data, std::size_t len, uint32_t max_body, ZIRU_HEAD_Para& head,
                    const uint8_t*& body, uint32_t& body_len) {
    if (len < kPreambleSize || std::memcmp(data, kMagic, sizeof kMagic) != 0) return false;
    const uint32_t n = get32(data + 4);
    // The length must match exactly: a body length of 5 needs a datagram of 33 bytes, and 34 are
    // refused. The subtraction cannot wrap, because shorter input has already been rejected.
    if (n > max_body || len - kPreambleSize != n) return false;
    head = decodeHeader(data + 8);
    body = data + kPreambleSize;
    body_len = n;
    return true;
}

}  // namespace ziru::frame
