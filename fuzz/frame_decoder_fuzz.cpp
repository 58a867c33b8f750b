// Feeds arbitrary byte streams, cut into arbitrary pieces, to the incremental
// frame decoder, and whole inputs to the datagram check. Every frame decoded
// must encode back to the bytes it came from (padding aside).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/frame_codec.h"

namespace {

using ziru::frame::Decoder;

void checkRoundTrip(const ZIRU_HEAD_Para& head, const uint8_t* body, uint32_t len,
                    const std::vector<uint8_t>& original) {
    const std::vector<uint8_t> again = ziru::frame::encodeFrame(head, body, len);
    if (again.size() != original.size()) std::abort();
    for (std::size_t i = 0; i < again.size(); ++i) {
        const bool padding = i >= 17 && i < 20;
        if (!padding && again[i] != original[i]) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the body limit and the size of the pieces.
    const uint32_t max_body = data[0] < 128 ? ziru::frame::kDefaultMaxBody : data[0];
    const std::size_t piece = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    Decoder dec(max_body);
    std::vector<uint8_t> current;  // bytes of the frame being decoded
    std::size_t off = 0;
    while (off < size) {
        const std::size_t n = piece < size - off ? piece : size - off;
        std::size_t used = 0;
        const Decoder::Result r = dec.feed(data + off, n, used);
        if (used > n) std::abort();
        current.insert(current.end(), data + off, data + off + used);
        off += used;
        if (r == Decoder::Result::kBad) {
            std::size_t again = 0;
            if (dec.feed(data, size, again) != Decoder::Result::kBad || again != 0) std::abort();
            break;
        }
        if (r == Decoder::Result::kFrame) {
            if (dec.bodyLength() > max_body || dec.body()[dec.bodyLength()] != 0) std::abort();
            checkRoundTrip(dec.head(), dec.body(), dec.bodyLength(), current);
            current.clear();
        } else if (used != n) {
            std::abort();  // need-more consumes everything it was given
        }
    }

    // The same stream through the in-place path, as the link library reads
    // it: whatever frames feed gave, in the same order.
    std::vector<uint8_t> copy(data, data + size);
    copy.push_back(0);  // the spare byte past the input
    Decoder in_place(max_body);
    std::size_t frames_fed = 0;
    {
        Decoder again(max_body);
        for (std::size_t pos = 0; pos < size;) {
            std::size_t used = 0;
            const Decoder::Result r = again.feed(data + pos, size - pos, used);
            pos += used;
            if (r == Decoder::Result::kBad) break;
            if (r == Decoder::Result::kFrame) ++frames_fed;
        }
    }
    std::size_t frames_in_place = 0;
    for (std::size_t pos = 0; pos < size;) {
        const std::size_t n = piece < size - pos ? piece : size - pos;
        std::size_t used = 0;
        const Decoder::Result r = in_place.feedInPlace(copy.data() + pos, n, used);
        if (used > n) std::abort();
        pos += used;
        if (r == Decoder::Result::kBad) break;
        if (r == Decoder::Result::kFrame) {
            ++frames_in_place;
            const uint8_t* b = in_place.body();
            if (in_place.inPlace() &&
                (b < copy.data() || b + in_place.bodyLength() != copy.data() + pos)) {
                std::abort();
            }
        }
    }
    if (frames_in_place != frames_fed) std::abort();

    ZIRU_HEAD_Para head{};
    const uint8_t* body = nullptr;
    uint32_t len = 0;
    if (ziru::frame::decodeDatagram(data, size, max_body, head, body, len)) {
        if (len > max_body || size != ziru::frame::kPreambleSize + len) std::abort();
        checkRoundTrip(head, body, len, std::vector<uint8_t>(data, data + size));
    }
    return 0;
}
