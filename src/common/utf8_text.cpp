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
    const auto* const p = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t n = text.size();
    const auto continuation = [p](std::size_t i) { return (p[i] & 0xC0) == 0x80; };
    std::size_t at = 0;
    // The checks of sequenceAt, written out for the common forms: most of a
    // line is ASCII, stepped over eight bytes at a time.
    while (at < n) {
        if (n - at >= 8) {
            uint64_t word;
            std::memcpy(&word, p + at, sizeof word);
            if ((word & kHighBits) == 0) {
                at += 8;
                continue;
            }
        }
        const uint8_t lead = p[at];
        if (lead < 0x80) {
            ++at;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            if (n - at < 2 || !continuation(at + 1)) return at;
            at += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            if (n - at < 3) return at;
            const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
            const uint8_t high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
            if (p[at + 1] < low || p[at + 1] > high || !continuation(at + 2)) return at;
            at += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            if (n - at < 4) return at;
            const uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
            const uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
            if (p[at + 1] < low || p[at + 1] > high || !continuation(at + 2) ||
                !continuation(at + 3)) {
                return at;
            }
            at += 4;
        } else {
            return at;
        }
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
