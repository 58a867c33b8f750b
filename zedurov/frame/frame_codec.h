// Wire frame of the device link: a 28-byte preamble and the body.
//
//   offset 0   4 bytes  magic "ZRH1" (0x5A 0x52 0x48 0x31)
//   offset 4   u32 LE   body length N
//   offset 8   20 bytes ZIRU_HEAD_Para, fields little-endian, padding sent as 0
//   offset 28  N bytes  body, no terminating NUL
//
// The encoder and the incremental decoder are shared by the link library, the
// device simulator and the tests.
#ifndef ZEDUROV_FRAME_FRAME_CODEC_H
#define ZEDUROV_FRAME_FRAME_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zedurov/ziru_link.h"

namespace ziru::frame {

inline constexpr uint8_t kMagic[4] = {0x5A, 0x52, 0x48, 0x31};
inline constexpr std::size_t kPreambleSize = 28;
inline constexpr uint32_t kDefaultMaxBody = 16u * 1024u * 1024u;
// Largest body that fits one UDP datagram together with the preamble.
inline constexpr std::size_t kMaxDatagramBody = 65507 - kPreambleSize;

// Writes the preamble of a frame with the given header and body length.
void encodePreamble(const ZIRU_HEAD_Para& head, uint32_t body_len, uint8_t* out);

// Appends a whole frame (preamble and body) to out.
void appendFrame(std::vector<uint8_t>& out, const ZIRU_HEAD_Para& head, const void* body,
                 std::size_t body_len);

// A whole frame as bytes.
std::vector<uint8_t> encodeFrame(const ZIRU_HEAD_Para& head, const void* body,
                                 std::size_t body_len);
std::vector<uint8_t> encodeFrame(const ZIRU_HEAD_Para& head, const std::string& body);

// Reads the 20 header bytes that start at offset 8 of a frame.
ZIRU_HEAD_Para decodeHeader(const uint8_t* header_bytes);

// Incremental decoder of a byte stream: feed it what arrives, in any pieces.
class Decoder {
  public:
    enum class Result { kNeedMore, kFrame, kBad };

    explicit Decoder(uint32_t max_body = kDefaultMaxBody) : max_body_(max_body) {}

    // Consumes bytes from data. Returns kFrame as soon as one frame is complete
    // (consumed tells how many bytes were used; feed the rest again), kNeedMore
    // when all bytes were used and the frame is not complete, kBad on a wrong
    // magic or a body longer than the limit (the stream cannot be resynchronised).
    Result feed(const uint8_t* data, std::size_t len, std::size_t& consumed);

    // As feed, but a frame that lies wholly in data is not copied: body() then
    // points into data and is NOT terminated (inPlace() says so); the caller
    // may put the terminator at body()[bodyLength()], which is data[consumed]
    // and so must be writable even when consumed == len.
    Result feedInPlace(uint8_t* data, std::size_t len, std::size_t& consumed);

    // The last complete frame; valid until the next call of feed.
    const ZIRU_HEAD_Para& head() const { return head_; }
    uint32_t bodyLength() const { return body_len_; }
    // The body, NUL-terminated one byte past bodyLength() unless inPlace().
    uint8_t* body() { return in_place_ != nullptr ? in_place_ : body_.data(); }
    bool inPlace() const { return in_place_ != nullptr; }

    // Bytes of a frame begun and not yet complete (preamble included); 0 between frames.
    std::size_t unfinishedBytes() const { return have_; }
    // Frees the body buffer between frames, so that an idle stream holds nothing.
    void releaseMemory();

    void reset();

  private:
    Result take(const uint8_t* data, std::size_t len, std::size_t& consumed, bool in_place);
    void appendBody(const uint8_t* data, std::size_t n);

    uint32_t max_body_;
    uint8_t preamble_[kPreambleSize] = {};
    std::size_t have_ = 0;  // bytes of the current frame received so far
    ZIRU_HEAD_Para head_{};
    uint32_t body_len_ = 0;
    std::vector<uint8_t> body_;
    uint8_t* in_place_ = nullptr;  // the last frame's body in the caller's bytes
    bool bad_ = false;
};

// Decodes one datagram that must hold exactly one well-formed frame. On success
// body points into data and body_len is its length.
bool decodeDatagram(const uint8_t* data, std::size_t len, uint32_t max_body, ZIRU_HEAD_Para& head,
                    const uint8_t*& body, uint32_t& body_len);

}  // namespace ziru::frame

#endif  // ZEDUROV_FRAME_FRAME_CODEC_H
