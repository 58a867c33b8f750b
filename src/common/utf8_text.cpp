#include "common/utf8_text.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid sequence at text[at], or 0 when it is not one. On 0,
// `skip` is the length of the maximal invalid subpart to replace.
std::size_t sequenceAt(std::string_view text, std::size_t at, std::size_t& skip) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[at + i]); };
    const uint8_t lead = byte(0);
    skip = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    uint8_t low = 0x80;  // the second byte's range narrows for some leads
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) return 0;
        const uint8_t b = byte(i);
        const uint8_t lo = i == 1 ? low : 0x80;
        const uint8_t hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi) return 0;
        skip = i + 1;
    }
    return length;
}

}  // namespace

std::size_t validUtf8Prefix(std::string_view text) {
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    std::size_t at = 0;
    while (at < text.size()) {
        // Most of a line is ASCII: step over it eight bytes at a time, then
        // byte by byte, without the table.
        if (text.size() - at >= 8) {
            uint64_t word;
            std::memcpy(&word, text.data() + at, sizeof word);
            if ((word & kHighBits) == 0) {
                at += 8;
                continue;
            }
        }
        if (static_cast<uint8_t>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        std::size_t skip = 0;
        const std::size_t length = sequenceAt(text, at, skip);
        if (length == 0) return at;
        at += length;
    }
    return at;
}

std::string withInvalidUtf8Replaced(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t skip = 0;
        const std::size_t length = sequenceAt(text, at, skip);
        if (length != 0) {
            out.append(text.substr(at, length));
            at += length;
        } else {
            out += kReplacement;
            at += skip;
        }
    }
    return out;
}
