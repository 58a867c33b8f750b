/*
 * Turns a printf format and its arguments into text, either at once or in two steps, with the
 * arguments kept as bytes in between. appendFormatted looks the format up in a FormatCache and
 * lets render walk its compiled conversions; without an entry, formatByHand parses the format
 * directly, and what the hand-written code cannot do goes to vsnprintf whole. packFormatted and
 * renderPacked follow the same compiled conversions, so values must be read in the order and with
 * the types they were put. render serves both ways through its source, a va_list or packed bytes.
 */
#include "common/line_format.h"

#include "common/utf8_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The argument type that a length modifier selects. kNone means no modifier: a plain int for
// numbers, and the only value accepted with %s, %c and %%.
enum class Length { kNone, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrdiff };

// Reads the length modifier at `at`; false for one this formatter leaves to vsnprintf.
bool lengthAt(const char*& at, Length& length) {
    // On success `at` is left on the conversion character, which the callers read next. For "%lld"
    // it starts at the first 'l', ends at 'd' and gives kLongLong; without a modifier it does not
    // move.
    switch (*at) {
        case 'h':
            ++at;
            if (*at == 'h') {
                ++at;
                length = Length::kChar;
            } else {
                length = Length::kShort;
            }
            return true;
        case 'l':
            ++at;
            if (*at == 'l') {
                ++at;
                length = Length::kLongLong;
            } else {
                length = Length::kLong;
            }
            return true;
        case 'z':
            ++at;
            length = Length::kSize;
            return true;
        case 'j':
            ++at;
            length = Length::kMax;
            return true;
        case 't':
            ++at;
            length = Length::kPtrdiff;
            return true;
        case 'L':
        case 'q':
            return false;
        default:
            length = Length::kNone;
            return true;
    }
}

// Takes one argument off the list. The list comes by reference so that the caller's position moves
// too, and the type read must match the one passed, or this argument and those after it are
// misread.
intmax_t signedArg(Length length, va_list& args) {
    switch (length) {
        // Variable arguments narrower than int arrive promoted to int, so they are read as int and
        // narrowed again, as printf does: 200 under %hhd gives -56.
        case Length::kChar:
            return static_cast<signed char>(va_arg(args, int));
        case Length::kShort:
            return static_cast<short>(va_arg(args, int));
        case Length::kLong:
            return va_arg(args, long);
        case Length::kLongLong:
            return va_arg(args, long long);
        case Length::kSize:
            return va_arg(args, ptrdiff_t);  // the signed type of size_t's width
        case Length::kMax:
            return va_arg(args, intmax_t);
        case Length::kPtrdiff:
            return va_arg(args, ptrdiff_t);
        case Length::kNone:
            break;
    }
    return va_arg(args, int);
}

uintmax_t unsignedArg(Length length, va_list& args) {
    switch (length) {
        // Narrowed after the promoted read, as in signedArg: 300 under %hhu gives 44.
        case Length::kChar:
            return static_cast<unsigned char>(va_arg(args, unsigned int));
        case Length::kShort:
            return static_cast<unsigned short>(va_arg(args, unsigned int));
        case Length::kLong:
            return va_arg(args, unsigned long);
        case Length::kLongLong:
            return va_arg(args, unsigned long long);
        case Length::kSize:
            return va_arg(args, size_t);
        case Length::kMax:
            return va_arg(args, uintmax_t);
        // Read as the signed type and then converted, so -1 under %tu becomes the largest
        // uintmax_t.
        case Length::kPtrdiff:
            return static_cast<uintmax_t>(va_arg(args, ptrdiff_t));
        case Length::kNone:
            break;
    }
    return va_arg(args, unsigned int);
}

// Writes `value` in `base` backwards ending at `end`; returns where it starts.
char* digits(uintmax_t value, unsigned base, bool upper, char* end) {
    const char* const set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char* at = end;
    // The test comes after the first digit, so that zero is written as "0" and not as an empty
    // text.
    do {
        *--at = set[value % base];
        value /= base;
    } while (value != 0);
    return at;
}

// The same in base 10, two digits at a time, with no division by a variable.
char* decimal(uintmax_t value, char* end) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* at = end;
    // Pairs are taken from the low end while more than two digits remain: 12345 writes "45", then
    // "23", and leaves 1 for the code below.
    while (value >= 100) {
        const auto pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        *--at = kPairs[pair + 1];
        *--at = kPairs[pair];
    }
    // One or two digits are left. A single digit must not go through the table, which would write
    // 5 as "05"; zero also ends up here and gives "0".
    if (value >= 10) {
        const auto pair = static_cast<std::size_t>(value) * 2;
        *--at = kPairs[pair + 1];
        *--at = kPairs[pair];
    } else {
        *--at = static_cast<char>('0' + value);
    }
    return at;
}

void appendSigned(LineText& out, intmax_t value) {
    // Room for the longest 64-bit value in base 10: 20 digits unsigned, or 19 digits and a sign.
    // The digits are written from the end, so the text starts somewhere inside.
    char text[24];
    char* const end = text + sizeof text;
    // The magnitude in unsigned arithmetic: the most negative value has no positive twin.
    const uintmax_t magnitude =
        value < 0 ? uintmax_t{0} - static_cast<uintmax_t>(value) : static_cast<uintmax_t>(value);
    char* at = decimal(magnitude, end);
    // The sign goes in last because the text is built backwards; one more step down puts it before
    // the first digit.
    if (value < 0) *--at = '-';
    out.append(at, static_cast<std::size_t>(end - at));
}

void appendUnsigned(LineText& out, uintmax_t value, unsigned base, bool upper) {
    // Enough for base 10 and for base 16, where 64 bits need 16 digits. A smaller base would need
    // more room than this.
    char text[24];
    char* const end = text + sizeof text;
    const char* at = base == 10 ? decimal(value, end) : digits(value, base, upper, end);
    out.append(at, static_cast<std::size_t>(end - at));
}

// The hand-written pass; false as soon as the format asks for what it leaves
// to vsnprintf (out then holds a partial text).
bool formatByHand(LineText& out, const char* format, va_list& args) {
    const char* at = format;
    for (;;) {
        // Each turn copies the literal text up to the next '%' and then writes one conversion; the
        // text after the last conversion ends the loop.
        const char* percent = std::strchr(at, '%');
        if (percent == nullptr) {
            out.append(at, std::strlen(at));
            return true;
        }
        out.append(at, static_cast<std::size_t>(percent - at));
        at = percent + 1;
        Length length = Length::kNone;
        if (!lengthAt(at, length)) return false;
        // For a format that ends in a lone '%' this reads the NUL and steps past it. The default
        // case returns at once, so `at` is not read again.
        switch (*at++) {
            case '%':
                if (length != Length::kNone) return false;
                out.append('%');
                break;
            case 's': {
                if (length != Length::kNone) return false;  // %ls: wide text
                const char* text = va_arg(args, const char*);
                if (text == nullptr) text = "(null)";
                out.append(text, std::strlen(text));
                break;
            }
            case 'c':
                if (length != Length::kNone) return false;
                out.append(static_cast<char>(va_arg(args, int)));
                break;
            case 'd':
            case 'i':
                appendSigned(out, signedArg(length, args));
                break;
            case 'u':
                appendUnsigned(out, unsignedArg(length, args), 10, false);
                break;
            case 'x':
                appendUnsigned(out, unsignedArg(length, args), 16, false);
                break;
            case 'X':
                appendUnsigned(out, unsignedArg(length, args), 16, true);
                break;
            default:  // flags, a width, a precision, or another conversion
                return false;
        }
    }
}

// Formats in two passes, one to learn the length and one to write. A negative length means that
// the library refused the format, and `out` is then unchanged.
bool formatWithLibrary(LineText& out, const char* format, va_list args) {
    va_list sizing;
    // The first vsnprintf uses up the list it is given, so it gets a copy and `args` stays at its
    // start for the second.
    va_copy(sizing, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length < 0) return false;
    const std::size_t n = static_cast<std::size_t>(length);
    // vsnprintf also writes a NUL, which needs the extra byte. Only n characters are committed, so
    // the NUL does not count as text.
    std::vsnprintf(out.reserve(n + 1), n + 1, format, args);
#pragma GCC diagnostic pop
    out.commit(n);
    return true;
}

// ---- the per-thread cache of formats -------------------------------------

constexpr std::size_t kCachedFormats = 32;
// Also the size of an entry's copy, which has no NUL: lengths up to 191 are kept, and 192 is
// already too long.
constexpr std::size_t kMaxFormat = 192;  // longer formats are parsed each time
// %% counts as a conversion too. Twelve fit; a format with a thirteenth goes to vsnprintf.
constexpr std::size_t kMaxConversions = 12;
constexpr std::size_t kMaxPrefix = 160;
constexpr char kSite[] = "[%s:%d:%s]";

// Says which conversions a compiled format may hold. It must agree with what convert,
// packFormatted and formatByHand handle: a kind accepted here but unknown to convert would be
// written as %X.
bool conversionByHand(char c, Length length) {
    switch (c) {
        case '%':
        case 's':
        case 'c':
            return length == Length::kNone;
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
            return true;
        default:
            return false;
    }
}

}  // namespace

// One slot of the cache: a compiled format, and the prefix of the last site rendered with it.
// Rendering changes the site part, so even a lookup that finds its format does not leave the entry
// constant.
struct FormatCache::Entry {
    struct Conversion {
        uint16_t begin;  // of the literal text before it
        uint16_t end;    // of that text: where the conversion's '%' is
        char kind;
        Length length;
    };

    // Null until the slot is first filled.
    const char* key = nullptr;
    uint16_t length = 0;
    char text[kMaxFormat];  // the format, to tell a reused buffer from the format cached
    bool by_library = false;
    bool literals_utf8 = false;
    uint8_t count = 0;
    Conversion conversions[kMaxConversions];
    uint16_t tail = 0;  // where the text after the last conversion begins
    // The last site formatted with it, when it begins with one: its prefix up
    // to the next conversion.
    bool site = false;
    // Compared by address and not by content, so these texts must not change while a prefix made
    // from them is kept.
    const char* file = nullptr;
    int line = 0;
    const char* function = nullptr;
    // Zero means that no prefix is kept, either because none was made yet or because it was longer
    // than kMaxPrefix.
    uint16_t prefix_length = 0;
    bool prefix_utf8 = false;
    char prefix[kMaxPrefix];

    bool compile(const char* format, std::size_t format_length);
    bool matches(const char* format) const {
        return key == format && std::memcmp(text, format, length) == 0 && format[length] == '\0';
    }
};

// Splits a format into conversions, each with the literal text before it. The length must be below
// kMaxFormat, which compileInto checks. All state of the slot's former format is reset, above all
// the site prefix, which would otherwise show up under the new format.
bool FormatCache::Entry::compile(const char* format, std::size_t format_length) {
    key = format;
    length = static_cast<uint16_t>(format_length);
    std::memcpy(text, format, format_length);
    by_library = false;
    count = 0;
    site = false;
    prefix_length = 0;
    file = function = nullptr;
    std::size_t at = 0;
    // For "a %d b" the one conversion gets begin 0 and end 2, and `at` moves to 4, where the tail
    // " b" begins.
    for (;;) {
        const char* percent =
            static_cast<const char*>(std::memchr(format + at, '%', format_length - at));
        if (percent == nullptr) break;
        Conversion c{};
        c.begin = static_cast<uint16_t>(at);
        c.end = static_cast<uint16_t>(percent - format);
        const char* conversion = percent + 1;
        // A single conversion that is not handled, or one too many, gives the whole format to
        // vsnprintf. The fields not yet set are then meaningless, so callers must test by_library
        // before using the entry.
        if (!lengthAt(conversion, c.length) || !conversionByHand(*conversion, c.length) ||
            count == kMaxConversions) {
            by_library = true;
            return true;
        }
        c.kind = *conversion;
        conversions[count++] = c;
        at = static_cast<std::size_t>(conversion + 1 - format);
    }
    tail = static_cast<uint16_t>(at);
    // The check runs over the whole format. Conversions are ASCII, so when it passes, each literal
    // piece is valid on its own and stays so whatever valid text is put between the pieces.
    literals_utf8 = validUtf8Prefix(std::string_view(format, format_length)) == format_length;
    // With this beginning, the first three conversions are known to be %s, %d and %s, and render,
    // cacheSite and packFormatted rely on that.
    site = format_length >= sizeof kSite - 1 && std::memcmp(format, kSite, sizeof kSite - 1) == 0;
    return true;
}

FormatCache::FormatCache() : entries_(new Entry[kCachedFormats]) {}
FormatCache::~FormatCache() = default;

FormatCache::Entry* FormatCache::entryFor(const char* format) {
    const auto address = reinterpret_cast<std::uintptr_t>(format);
    // Each address has exactly one slot, and formats that share a slot replace each other. For
    // address 0x1008 the shifts give 0x201 and 0x2, their XOR is 515, and the slot is 3.
    Entry& entry = entries_[(address >> 3 ^ address >> 11) % kCachedFormats];
    if (entry.key == format && entry.matches(format)) return &entry;
    return compileInto(entry, format);
}

FormatCache::Entry* FormatCache::entryForLiteral(const char* format) {
    const auto address = reinterpret_cast<std::uintptr_t>(format);
    // Must pick the slot as entryFor does, so that a format used both ways is compiled into one
    // entry.
    Entry& entry = entries_[(address >> 3 ^ address >> 11) % kCachedFormats];
    if (entry.key == format) return &entry;
    return compileInto(entry, format);
}

FormatCache::Entry* FormatCache::compileInto(Entry& entry, const char* format) {
    const std::size_t length = std::strlen(format);
    // Checked before the entry is touched, so a format that is too long does not push out the one
    // cached there.
    if (length >= kMaxFormat) return nullptr;
    entry.compile(format, length);
    return &entry;
}

namespace {

// Where a rendering takes its arguments from: the caller's va_list, or the
// bytes that packFormatted made of one.
class VaSource {
  public:
    explicit VaSource(va_list& args) : args_(args) {}
    // A null is handed on as null: packFormatted has a mark of its own for it, and render compares
    // and keeps the raw pointer.
    const char* text() { return va_arg(args_, const char*); }
    // A text whose length is known: n is set.
    const char* text(std::size_t& n) {
        const char* t = va_arg(args_, const char*);
        if (t == nullptr) t = "(null)";
        n = std::strlen(t);
        return t;
    }
    char character() { return static_cast<char>(va_arg(args_, int)); }
    int integer() { return va_arg(args_, int); }
    intmax_t signedValue(Length length) { return signedArg(length, args_); }
    uintmax_t unsignedValue(Length length) { return unsignedArg(length, args_); }

  private:
    va_list& args_;
};

// Stands in the place of a length for a null %s, which keeps it apart from an empty text, whose
// length is 0.
constexpr uint32_t kNullText = 0xFFFFFFFFu;

// Reads back what packFormatted put. A read that would pass `end` clears ok_ and gives zero or an
// empty text, so a rendering runs to its end without further checks and renderPacked reports the
// failure afterwards.
class PackedSource {
  public:
    PackedSource(const char*& at, const char* end) : at_(at), end_(end) {}
    bool ok() const { return ok_; }
    // A site's text: its address, as the caller gave it (a static text).
    const char* text() { return take<const char*>(); }
    const char* text(std::size_t& n) {
        const auto length = take<uint32_t>();
        if (length == kNullText) {
            n = 6;
            return "(null)";
        }
        if (static_cast<std::size_t>(end_ - at_) < length) {
            ok_ = false;
            n = 0;
            return "";
        }
        const char* t = at_;
        at_ += length;
        n = length;
        return t;
    }
    char character() { return take<char>(); }
    int integer() { return take<int>(); }
    // The length is not needed here: the value was narrowed when it was packed and then stored in
    // 64 bits, so 300 under %hhu is already 44.
    intmax_t signedValue(Length) { return take<int64_t>(); }
    uintmax_t unsignedValue(Length) { return take<uint64_t>(); }

  private:
    template <typename T>
    T take() {
        T value{};
        if (static_cast<std::size_t>(end_ - at_) < sizeof value) {
            ok_ = false;
            return value;
        }
        // Packed values follow texts of any length and may be unaligned, so they are copied out
        // and not read through a typed pointer.
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return value;
    }

    // A reference to the caller's position, so that each read also moves it on to the next packed
    // format.
    const char*& at_;
    const char* const end_;
    bool ok_ = true;
};

// One conversion of a compiled format; clears `utf8` for a text that is not.
template <typename Source>
void convert(LineText& out, const FormatCache::Entry::Conversion& c, Source& args, bool& utf8) {
    switch (c.kind) {
        case '%':
            out.append('%');
            break;
        case 's': {
            std::size_t n = 0;
            const char* text = args.text(n);
            // Once one piece has failed, the later texts are not scanned, since the answer can no
            // longer become true.
            if (utf8 && validUtf8Prefix(std::string_view(text, n)) != n) utf8 = false;
            out.append(text, n);
            break;
        }
        case 'c': {
            const char ch = args.character();
            // Known UTF-8 also says that the line holds no NUL.
            if (ch == '\0' || static_cast<unsigned char>(ch) >= 0x80) utf8 = false;
            out.append(ch);
            break;
        }
        case 'd':
        case 'i':
            appendSigned(out, args.signedValue(c.length));
            break;
        case 'u':
            appendUnsigned(out, args.unsignedValue(c.length), 10, false);
            break;
        case 'x':
            appendUnsigned(out, args.unsignedValue(c.length), 16, false);
            break;
        default:  // 'X'
            appendUnsigned(out, args.unsignedValue(c.length), 16, true);
    }
}

// The site's prefix: "[file:line:function]" and the text after it up to the
// next conversion; kept when it fits.
void cacheSite(FormatCache::Entry& e, const char* file, int line, const char* function) {
    e.file = file;
    e.line = line;
    e.function = function;
    e.prefix_length = 0;
    LineText prefix;
    prefix.append('[');
    const char* const shown_file = file != nullptr ? file : "(null)";
    const char* const shown_function = function != nullptr ? function : "(null)";
    prefix.append(shown_file, std::strlen(shown_file));
    prefix.append(':');
    appendSigned(prefix, line);
    prefix.append(':');
    prefix.append(shown_function, std::strlen(shown_function));
    // For the site format the third '%' is at 7, so this is 9.
    const std::size_t from = e.conversions[2].end + 2;  // past the third "%s", at ']'
    // With "[%s:%d:%s] x=%d" the prefix runs up to the fourth '%' at 13 and reads like "[a.c:7:f]
    // x=". Without a fourth conversion it takes in the rest of the format.
    const std::size_t to = e.count > 3 ? e.conversions[3].end : e.length;
    prefix.append(e.text + from, to - from);
    // prefix_length is still zero here, which tells render to write the pieces itself.
    if (prefix.size() > kMaxPrefix) return;
    std::memcpy(e.prefix, prefix.view().data(), prefix.size());
    e.prefix_length = static_cast<uint16_t>(prefix.size());
    e.prefix_utf8 = validUtf8Prefix(prefix.view()) == prefix.size();
}

template <typename Source>
void render(LineText& out, FormatCache::Entry& e, Source& args, bool& utf8) {
    utf8 = e.literals_utf8;
    std::size_t first = 0;
    if (e.site && e.count >= 3) {
        // The three site arguments are taken even when the prefix is already kept; otherwise the
        // conversions after them would read the wrong values.
        const char* const file = args.text();
        const int line = args.integer();
        const char* const function = args.text();
        if (e.prefix_length == 0 || file != e.file || line != e.line || function != e.function) {
            cacheSite(e, file, line, function);
        }
        if (e.prefix_length != 0) {
            out.append(e.prefix, e.prefix_length);
            utf8 = utf8 && e.prefix_utf8;
            for (std::size_t i = 3; i < e.count; ++i) {
                const auto& c = e.conversions[i];
                // The text before the fourth conversion is already in the prefix and would appear
                // twice.
                if (i != 3) out.append(e.text + c.begin, c.end - c.begin);
                convert(out, c, args, utf8);
            }
            // With just three conversions the tail is part of the prefix as well.
            if (e.count > 3) out.append(e.text + e.tail, e.length - e.tail);
            return;
        }
        // A site too long to keep: its pieces as they come.
        const auto& c0 = e.conversions[0];
        out.append(e.text + c0.begin, c0.end - c0.begin);
        const char* const shown_file = file != nullptr ? file : "(null)";
        out.append(shown_file, std::strlen(shown_file));
        out.append(e.text + e.conversions[1].begin, e.conversions[1].end - e.conversions[1].begin);
        appendSigned(out, line);
        out.append(e.text + e.conversions[2].begin, e.conversions[2].end - e.conversions[2].begin);
        const char* const shown_function = function != nullptr ? function : "(null)";
        out.append(shown_function, std::strlen(shown_function));
        utf8 = false;  // not checked
        // The site's arguments are used up, so the general loop goes on with the fourth
        // conversion.
        first = 3;
    }
    for (std::size_t i = first; i < e.count; ++i) {
        const auto& c = e.conversions[i];
        out.append(e.text + c.begin, c.end - c.begin);
        convert(out, c, args, utf8);
    }
    out.append(e.text + e.tail, e.length - e.tail);
}

template <typename T>
void put(LineText& out, T value) {
    // The bytes are in the machine's own order and may be addresses, so a packing has a meaning
    // only inside this process.
    std::memcpy(out.reserve(sizeof value), &value, sizeof value);
    out.commit(sizeof value);
}

}  // namespace

// Doubles the capacity at least once and until n more characters fit: with 200 of 240 in use, 100
// more give 480 and 500 more give 960. Pointers taken earlier from reserve() or view() do not
// survive it.
void LineText::grow(std::size_t n) {
    std::size_t capacity = capacity_ * 2;
    while (capacity - size_ < n) capacity *= 2;
    std::unique_ptr<char[]> data(new char[capacity]);
    // Copied before heap_ is replaced, because data_ may point into the block that the replacement
    // frees.
    if (size_ != 0) std::memcpy(data.get(), data_, size_);
    heap_ = std::move(data);
    data_ = heap_.get();
    capacity_ = capacity;
}

bool appendFormatted(LineText& out, const char* format, va_list args, FormatCache* cache,
                     bool* utf8) {
    const std::size_t start = out.size();
    if (utf8 != nullptr) *utf8 = false;
    FormatCache::Entry* const entry = cache != nullptr ? cache->entryFor(format) : nullptr;
    if (entry != nullptr && !entry->by_library) {
        va_list work;
        // render moves through a copy, so `args` is still at its start for the caller. A local
        // list is also needed for the reference: where va_list is an array type, the parameter is
        // only a pointer.
        va_copy(work, args);
        bool known = false;
        VaSource source(work);
        render(out, *entry, source, known);
        va_end(work);
        if (utf8 != nullptr) *utf8 = known;
        return true;
    }
    // Reached without a cache or with a format too long for it. An entry marked by_library skips
    // this attempt, since compiling has already found that vsnprintf is needed.
    if (entry == nullptr) {
        va_list work;
        va_copy(work, args);
        const bool done = formatByHand(out, format, work);
        va_end(work);
        if (done) return true;
    }
    LineText rest;  // the text so far stays if the library refuses the format
    va_list again;
    va_copy(again, args);
    const bool formatted = formatWithLibrary(rest, format, again);
    va_end(again);
    // Drops the part that formatByHand may have written before it gave up, whether or not the
    // library succeeded.
    out.truncate(start);
    if (formatted) out.append(rest.view().data(), rest.size());
    return formatted;
}

// Stores the format's address and then its arguments. On a 64-bit system "[%s:%d:%s] n=%u" takes
// 36 bytes: 8 for the format, 8, 4 and 8 for the site, and 8 for the number.
bool packFormatted(LineText& out, const char* format, va_list args, FormatCache& cache) {
    FormatCache::Entry* const entry = cache.entryForLiteral(format);
    // Decided before anything is put or any argument is read, so the caller can format the same
    // `args` in another way.
    if (entry == nullptr || entry->by_library) return false;
    put(out, format);
    va_list work;
    va_copy(work, args);
    VaSource source(work);
    for (std::size_t i = 0; i < entry->count; ++i) {
        const auto& c = entry->conversions[i];
        if (entry->site && i < 3) {
            // A site's texts are static: their addresses stand for them.
            if (i == 1) {
                put(out, source.integer());
            } else {
                put(out, source.text());
            }
            continue;
        }
        switch (c.kind) {
            // Takes no argument and stores nothing; render writes the '%' from the compiled
            // format.
            case '%':
                break;
            case 's': {
                const char* text = source.text();
                if (text == nullptr) {
                    put(out, kNullText);
                    break;
                }
                const std::size_t n = std::strlen(text);
                put(out, static_cast<uint32_t>(n));
                out.append(text, n);
                break;
            }
            case 'c':
                put(out, source.character());
                break;
            case 'd':
            case 'i':
                put(out, static_cast<int64_t>(source.signedValue(c.length)));
                break;
            // %u, %x and %X are packed alike, as the base and the case of the digits come from the
            // format when it is rendered.
            default:
                put(out, static_cast<uint64_t>(source.unsignedValue(c.length)));
        }
    }
    va_end(work);
    return true;
}

// Rebuilds one text from its bytes, compiling the format again if this cache does not hold it.
// Several packings can lie one after another and be read by repeated calls.
bool renderPacked(LineText& out, const char*& at, const char* end, FormatCache& cache, bool& utf8) {
    const char* format = nullptr;
    if (static_cast<std::size_t>(end - at) < sizeof format) return false;
    std::memcpy(&format, at, sizeof format);
    at += sizeof format;
    FormatCache::Entry* const entry = cache.entryForLiteral(format);
    if (entry == nullptr || entry->by_library) return false;
    PackedSource source(at, end);
    render(out, *entry, source, utf8);
    // Known only after rendering: when the bytes ran short, `out` has already received text and
    // `at` has moved, and neither is put back.
    return source.ok();
}
