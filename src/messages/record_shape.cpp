/*
 * Validates a JSON text in one pass without building it, and counts the elements of a top-level
 * array. recordShape cuts the body at its first NUL and gives the rest to a Scanner, whose run
 * loop is a state machine: the state says what may come next, and value() reads one scalar or
 * opens a container and sets the state after it. Nesting is kept in depth_ and in_array_ instead
 * of recursion, so the call stack does not grow with the input. The readers share the cursor at_
 * and move it past what they accept; a false from one of them ends the scan.
 */
#include "messages/record_shape.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/json_input.h"

namespace {

constexpr int kMaxDepth = sdk_json::kMaxNesting;

// Good for one run only, since the cursor, depth and shape are not reset. It reads the caller's
// bytes in place, so they must outlive it.
class Scanner {
  public:
    Scanner(std::string_view text, std::size_t max_count)
        : p_(reinterpret_cast<const uint8_t*>(text.data())), n_(text.size()), max_(max_count) {}

    RecordShape run();

  private:
    // The two First states exist because a container may close right after its opening bracket but
    // not after a comma: "[]" passes, while "[1,]" reaches value() in state kValue and fails on
    // the bracket.
    enum class Next { kValue, kArrayFirst, kObjectFirst, kKey, kAfterValue };

    bool atEnd() const { return at_ == n_; }
    void skipSpace() {
        while (at_ < n_ &&
               (p_[at_] == ' ' || p_[at_] == '\t' || p_[at_] == '\n' || p_[at_] == '\r'))
            ++at_;
    }
    bool skipByteOrderMark();
    bool value(Next& next);
    bool string();
    bool escape();
    bool hex4(unsigned& code);
    bool utf8Sequence();
    bool literal(const char* word, std::size_t length);
    bool number();
    bool finiteNumber(std::size_t from, std::size_t to, bool integer) const;

    const uint8_t* const p_;
    const std::size_t n_;
    const std::size_t max_;
    std::size_t at_ = 0;
    int depth_ = 0;
    // Entries at depth_ and above are stale or unset and must not be read. value() refuses to open
    // a container at kMaxDepth before it writes here.
    bool in_array_[kMaxDepth + 1];  // the kind of each open container, set as it opens
    RecordShape shape_;
};

// Each failure returns a fresh RecordShape, so a partly counted array never leaks its count or
// is_array to the caller.
RecordShape Scanner::run() {
    if (!skipByteOrderMark()) return RecordShape{};
    Next next = Next::kValue;
    for (;;) {
        skipSpace();
        switch (next) {
            case Next::kAfterValue: {
                if (depth_ == 0) {
                    if (!atEnd()) return RecordShape{};  // more than one document
                    shape_.valid = true;
                    return shape_;
                }
                if (atEnd()) return RecordShape{};
                const uint8_t c = p_[at_++];
                const bool array = in_array_[depth_ - 1];
                if (c == ',') {
                    next = array ? Next::kValue : Next::kKey;
                } else if (c == (array ? ']' : '}')) {
                    // The state stays kAfterValue, because a closed container is itself a finished
                    // value of the one around it, or of the document at depth 0.
                    --depth_;
                } else {
                    return RecordShape{};
                }
                continue;
            }
            case Next::kArrayFirst:
            case Next::kObjectFirst: {
                const uint8_t close = next == Next::kArrayFirst ? ']' : '}';
                // At the end of the input this falls through, and the key check or value() then
                // refuses the unclosed container.
                if (!atEnd() && p_[at_] == close) {
                    ++at_;
                    --depth_;
                    next = Next::kAfterValue;
                    continue;
                }
                if (next == Next::kObjectFirst) {
                    next = Next::kKey;
                    continue;
                }
                break;  // the array's first value
            }
            case Next::kKey:
                if (atEnd() || p_[at_] != '"' || !string()) return RecordShape{};
                skipSpace();
                if (atEnd() || p_[at_] != ':') return RecordShape{};
                ++at_;
                next = Next::kValue;
                continue;
            case Next::kValue:
                break;
        }
        if (!value(next)) return RecordShape{};
    }
}

bool Scanner::skipByteOrderMark() {
    // A first byte of 0xEF can only be the start of a mark, as no JSON value begins with it; an
    // incomplete mark is therefore refused at once.
    if (n_ == 0 || p_[0] != 0xEF) return true;
    if (n_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return false;
    at_ = 3;
    return true;
}

bool Scanner::value(Next& next) {
    if (atEnd()) return false;
    // The elements of a top-level array are counted as they begin.
    if (depth_ == 1 && in_array_[0] && ++shape_.count > max_) return false;
    const uint8_t c = p_[at_];
    switch (c) {
        case '[':
        case '{':
            if (depth_ == kMaxDepth) return false;
            ++at_;
            // The slot is written before depth_ grows, so the innermost open container is found at
            // depth_ - 1.
            in_array_[depth_] = c == '[';
            if (depth_ == 0) shape_.is_array = c == '[';
            ++depth_;
            next = c == '[' ? Next::kArrayFirst : Next::kObjectFirst;
            return true;
        case '"':
            next = Next::kAfterValue;
            return string();
        case 't':
            next = Next::kAfterValue;
            return literal("true", 4);
        case 'f':
            next = Next::kAfterValue;
            return literal("false", 5);
        case 'n':
            next = Next::kAfterValue;
            return literal("null", 4);
        default:
            next = Next::kAfterValue;
            return (c == '-' || (c >= '0' && c <= '9')) && number();
    }
}

bool Scanner::literal(const char* word, std::size_t length) {
    // The subtraction cannot wrap, as at_ never passes n_. Only the word itself is matched: in
    // "truex" the x is refused afterwards, in state kAfterValue.
    if (n_ - at_ < length || std::memcmp(p_ + at_, word, length) != 0) return false;
    at_ += length;
    return true;
}

// At the opening quote.
bool Scanner::string() {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    // Sets the top bit of a zero byte: 0x00 - 0x01 gives 0xFF, and 0xFF & 0xFF & 0x80 is 0x80. For
    // 0x41 the result is 0x40 & 0xBE & 0x80, which is 0. XOR with a repeated character first turns
    // its matches into zero bytes.
    const auto zeroByte = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    // The index in memory order of the lowest flagged byte of a word.
    const auto lowestByte = [](uint64_t flags) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // The flag of byte k is bit 8k + 7, so a flag in the third byte gives 23 / 8 = 2.
        return __builtin_ctzll(flags) / 8;
#else
        return __builtin_clzll(flags) / 8;
#endif
    };
    ++at_;
    for (;;) {
        // Plain characters eight at a time: none is a quote, a backslash, a
        // control character or part of a longer sequence. The lowest byte
        // flagged is a special one (a false flag only ever sits above a true
        // one), so the plain bytes before it are skipped too.
        while (n_ - at_ >= 8) {
            uint64_t w;
            // Copied, not read through a cast pointer, since at_ may have any alignment.
            std::memcpy(&w, p_ + at_, sizeof w);
            // The last term finds bytes below 0x20 by the same borrow: 0x1F - 0x20 gives 0xFF and
            // keeps its top bit, while 0x41 - 0x20 gives 0x21 and does not.
            const uint64_t special = (w & kHigh) | zeroByte(w ^ ('"' * kOnes)) |
                                     zeroByte(w ^ ('\\' * kOnes)) |
                                     ((w - 0x20 * kOnes) & ~w & kHigh);
            if (special != 0) {
                at_ += static_cast<std::size_t>(lowestByte(special));
                break;
            }
            at_ += 8;
        }
        // Reached at a flagged byte or with fewer than eight bytes left. The byte is judged again
        // here on its own, and then the outer loop goes back to whole words.
        if (atEnd()) return false;
        const uint8_t c = p_[at_];
        if (c == '"') {
            ++at_;
            return true;
        }
        if (c == '\\') {
            if (!escape()) return false;
        } else if (c < 0x20) {
            return false;  // a control character must be escaped
        } else if (c < 0x80) {
            ++at_;
        } else if (!utf8Sequence()) {
            return false;
        }
    }
}

bool Scanner::escape() {
    ++at_;
    if (atEnd()) return false;
    switch (p_[at_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        case 'u': {
            unsigned code = 0;
            if (!hex4(code)) return false;
            if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate first
            if (code < 0xD800 || code > 0xDBFF) return true;
            // A high surrogate: its low one must follow at once.
            if (n_ - at_ < 2 || p_[at_] != '\\' || p_[at_ + 1] != 'u') return false;
            at_ += 2;
            // hex4 starts again from zero, so the high surrogate left in code does not mix into
            // the low one.
            return hex4(code) && code >= 0xDC00 && code <= 0xDFFF;
        }
        default:
            return false;
    }
}

// Reads exactly four digits, in either case, most significant first: "00e9" gives 14 * 16 + 9 =
// 233.
bool Scanner::hex4(unsigned& code) {
    if (n_ - at_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = p_[at_++];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        code = code << 4 | digit;
    }
    return true;
}

// The ranges of RFC 3629, as the JSON library checks them.
bool Scanner::utf8Sequence() {
    const auto continuation = [this](std::size_t i) { return (p_[i] & 0xC0) == 0x80; };
    const uint8_t lead = p_[at_];
    std::size_t length = 0;
    // Only the second byte has a narrowed range. After 0xE0 and 0xF0 the raised lower bound
    // excludes overlong forms; after 0xED the upper bound excludes the surrogates, and after 0xF4
    // the code points above 0x10FFFF.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF are continuation
    // bytes, so both groups end in the refusal below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    // The length is tested first, which keeps this read and those of the loop inside the text.
    if (n_ - at_ < length || p_[at_ + 1] < low || p_[at_ + 1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
        if (!continuation(at_ + i)) return false;
    }
    at_ += length;
    return true;
}

bool Scanner::number() {
    const std::size_t from = at_;
    const auto digit = [this] { return !atEnd() && p_[at_] >= '0' && p_[at_] <= '9'; };
    if (p_[at_] == '-') ++at_;
    if (!digit()) return false;
    // A leading zero ends the integer part, so in "01" the 1 is left over and refused as text
    // after a value.
    if (p_[at_] == '0') {
        ++at_;
    } else {
        while (digit()) ++at_;
    }
    // The sign is not a digit: "-12" spans three characters and counts as 2.
    const std::size_t integer_digits = at_ - from - (p_[from] == '-' ? 1 : 0);
    bool integer = true;
    if (!atEnd() && p_[at_] == '.') {
        integer = false;
        ++at_;
        if (!digit()) return false;
        while (digit()) ++at_;
    }
    if (!atEnd() && (p_[at_] == 'e' || p_[at_] == 'E')) {
        integer = false;
        ++at_;
        if (!atEnd() && (p_[at_] == '+' || p_[at_] == '-')) ++at_;
        if (!digit()) return false;
        while (digit()) ++at_;
    }
    // Up to 18 digits an integer fits 64 bits; anything else is read as a
    // double, which must be finite.
    return (integer && integer_digits <= 18) || finiteNumber(from, at_, integer);
}

bool Scanner::finiteNumber(std::size_t from, std::size_t to, bool integer) const {
    // The C conversion functions need a terminated string, which the view does not give.
    std::string token(reinterpret_cast<const char*>(p_ + from), to - from);
    if (integer) {
        // Read as an integer of 64 bits if it fits, as the JSON library does.
        errno = 0;
        if (token[0] == '-') {
            std::strtoll(token.c_str(), nullptr, 10);
        } else {
            std::strtoull(token.c_str(), nullptr, 10);
        }
        // An integer out of range sets errno and goes on as a double: 18446744073709551615 returns
        // here, 18446744073709551616 does not.
        if (errno == 0) return true;
    }
    // Else as a double, in the C library's locale: with its decimal point in
    // place of the dot.
    const std::lconv* const locale = std::localeconv();
    const char point =
        locale != nullptr && locale->decimal_point != nullptr ? *locale->decimal_point : '.';
    for (char& c : token) {
        if (c == '.') c = point;
    }
    // 1e999 becomes infinity and is refused, while 1e-999 underflows to a finite value and is
    // accepted.
    return std::isfinite(std::strtod(token.c_str(), nullptr));
}

}  // namespace

RecordShape recordShape(std::string_view body, std::size_t max_count) {
    // The JSON library reads a NUL byte as the end of its input.
    const void* nul = std::memchr(body.data(), '\0', body.size());
    // Only the view is shortened, so "[1]" followed by a NUL and other bytes is judged as "[1]". A
    // body left empty is invalid, because value() finds no character.
    if (nul != nullptr) body = body.substr(0, static_cast<const char*>(nul) - body.data());
    return Scanner(body, max_count).run();
}
