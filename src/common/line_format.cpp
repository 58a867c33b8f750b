#include "common/line_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrdiff };

// Reads the length modifier at `at`; false for one this formatter leaves to vsnprintf.
bool lengthAt(const char*& at, Length& length) {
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

intmax_t signedArg(Length length, va_list& args) {
    switch (length) {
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
    do {
        *--at = set[value % base];
        value /= base;
    } while (value != 0);
    return at;
}

void appendSigned(LineText& out, intmax_t value) {
    char text[24];
    char* const end = text + sizeof text;
    // The magnitude in unsigned arithmetic: the most negative value has no positive twin.
    const uintmax_t magnitude =
        value < 0 ? uintmax_t{0} - static_cast<uintmax_t>(value) : static_cast<uintmax_t>(value);
    char* at = digits(magnitude, 10, false, end);
    if (value < 0) *--at = '-';
    out.append(at, static_cast<std::size_t>(end - at));
}

void appendUnsigned(LineText& out, uintmax_t value, unsigned base, bool upper) {
    char text[24];
    char* const end = text + sizeof text;
    const char* at = digits(value, base, upper, end);
    out.append(at, static_cast<std::size_t>(end - at));
}

// The hand-written pass; false as soon as the format asks for what it leaves
// to vsnprintf (out then holds a partial text).
bool formatByHand(LineText& out, const char* format, va_list& args) {
    const char* at = format;
    for (;;) {
        const char* percent = std::strchr(at, '%');
        if (percent == nullptr) {
            out.append(at, std::strlen(at));
            return true;
        }
        out.append(at, static_cast<std::size_t>(percent - at));
        at = percent + 1;
        Length length = Length::kNone;
        if (!lengthAt(at, length)) return false;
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

bool formatWithLibrary(LineText& out, const char* format, va_list args) {
    va_list sizing;
    va_copy(sizing, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length < 0) return false;
    const std::size_t n = static_cast<std::size_t>(length);
    std::vsnprintf(out.reserve(n + 1), n + 1, format, args);
#pragma GCC diagnostic pop
    out.commit(n);
    return true;
}

}  // namespace

void LineText::grow(std::size_t n) {
    std::size_t capacity = capacity_ == 0 ? 256 : capacity_;
    while (capacity - size_ < n) capacity *= 2;
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
}

bool appendFormatted(LineText& out, const char* format, va_list args) {
    const std::size_t start = out.size();
    va_list work;
    va_copy(work, args);
    const bool done = formatByHand(out, format, work);
    va_end(work);
    if (done) return true;
    LineText rest;  // the text so far stays if the library refuses the format
    va_list again;
    va_copy(again, args);
    const bool formatted = formatWithLibrary(rest, format, again);
    va_end(again);
    out.truncate(start);
    if (formatted) out.append(rest.view().data(), rest.size());
    return formatted;
}
