// Printf-style formatting of log lines, the common conversions by hand.
#ifndef VIVAVEVADAZID_COMMON_LINE_FORMAT_H
#define VIVAVEVADAZID_COMMON_LINE_FORMAT_H

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

/// The text of a line being formatted: a buffer that grows as text is added
/// and keeps its memory from line to line. A line of the usual length fits
/// its own storage, so one on the stack allocates nothing.
class LineText {
  public:
    LineText() = default;
    LineText(const LineText&) = delete;
    LineText& operator=(const LineText&) = delete;

    void clear() { size_ = 0; }
    /// Keeps the first n characters.
    void truncate(std::size_t n) {
        if (n < size_) size_ = n;
    }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::string_view view() const { return std::string_view(data_, size_); }
    /// The text followed by a NUL.
    const char* c_str() {
        reserve(1);
        data_[size_] = '\0';
        return data_;
    }
    void append(const char* text, std::size_t n) {
        if (n == 0) return;
        reserve(n);
        std::memcpy(data_ + size_, text, n);
        size_ += n;
    }
    void append(char c) {
        reserve(1);
        data_[size_++] = c;
    }
    void assign(std::string_view text) {
        clear();
        append(text.data(), text.size());
    }
    /// Room for n more characters; where they go.
    char* reserve(std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        return data_ + size_;
    }
    /// Takes n characters written where reserve() said.
    void commit(std::size_t n) { size_ += n; }
    /// Gives memory of its own back.
    void release() {
        heap_.reset();
        data_ = own_;
        size_ = 0;
        capacity_ = sizeof own_;
    }

  private:
    void grow(std::size_t n);

    char own_[240];
    char* data_ = own_;
    std::size_t size_ = 0;
    std::size_t capacity_ = sizeof own_;
    std::unique_ptr<char[]> heap_;
};

/// What a thread keeps of the formats it formats: each one's conversions, so
/// that it is not parsed again, and for a format that begins with a source
/// site ("[%s:%d:%s]", as every line of the SDK does) the text of that site's
/// prefix up to the next conversion, so that a line of the same site does not
/// format it again. Keyed by the format's address and checked against its
/// text. One per thread, never shared.
class FormatCache {
  public:
    FormatCache();
    ~FormatCache();
    FormatCache(const FormatCache&) = delete;
    FormatCache& operator=(const FormatCache&) = delete;

    struct Entry;
    /// The entry of this format, compiled if new; null for a format that is
    /// too long to keep or that vsnprintf formats.
    Entry* entryFor(const char* format);
    /// The same for a literal (a format that packFormatted packs, or one it
    /// packed): its address alone tells it, since no other text can come to
    /// be there.
    Entry* entryForLiteral(const char* format);

  private:
    Entry* compileInto(Entry& entry, const char* format);

    std::unique_ptr<Entry[]> entries_;
};

/// Appends the text of `format` with `args` to `out`, exactly as vsnprintf
/// writes it. The conversions that log lines use (%s, %c, %d, %i, %u, %x, %X
/// with the lengths hh, h, l, ll, z, j and t, and %%, without flags, width or
/// precision) are written by hand, which costs a fraction of vsnprintf; a
/// format with anything else goes to vsnprintf whole. A null %s is written
/// "(null)", as glibc does. False, with `out` as it was, for a format that
/// vsnprintf refuses. `args` is left for the caller to end.
///
/// With a cache, `utf8` (if given) is set when every piece of the text is known
/// to be UTF-8 (the format's literal text, the site, each %s and %c), and so
/// is the whole, and none is a NUL; false says only that it was not checked.
bool appendFormatted(LineText& out, const char* format, va_list args, FormatCache* cache = nullptr,
                     bool* utf8 = nullptr);

/// For a line to be written later, on another thread: appends to `out` the
/// format's address and its arguments packed into bytes (each %s as its length
/// and text, each number at its full width, a source site's texts as their
/// addresses: they are static). The format must stay valid until rendered, as
/// a literal does. False, with `out` as it was, for a format that vsnprintf
/// formats or that is too long to keep.
bool packFormatted(LineText& out, const char* format, va_list args, FormatCache& cache);
/// Appends the text of one format that packFormatted packed at `at` and moves
/// `at` past it; `utf8` as appendFormatted sets it. False on bytes that are
/// not such a packing.
bool renderPacked(LineText& out, const char*& at, const char* end, FormatCache& cache, bool& utf8);

#endif  // VIVAVEVADAZID_COMMON_LINE_FORMAT_H
