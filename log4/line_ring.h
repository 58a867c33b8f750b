// The queue between the threads that log and the one writer: a ring of bytes
// that any number of threads fill without a lock, read in order by one reader.
#ifndef VIVAVEVADAZID_LOG4_LINE_RING_H
#define VIVAVEVADAZID_LOG4_LINE_RING_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace log4::detail {

/// What a line carries besides its text.
struct LineMeta {
    int64_t time = 0;  // the log clock's ticks since its epoch
    uint64_t thread = 0;
    uint8_t level = 0;
    uint8_t form = 0;  // what the bytes are, for the reader: the text, or what it is made from
};

/// Lines in the order their writers claimed room for them. A writer claims
/// the bytes of its line with one atomic operation, fills them and marks them
/// complete; the reader takes the complete lines from its position on and
/// gives their bytes back in one step per batch. A line too long for a share
/// of the ring is kept on the heap, and the ring holds where. The ring's
/// memory is set up (and touched) once, so that its size is a fixed cost.
class LineRing {
  public:
    /// `capacity`: a power of two, at least 4 KiB.
    explicit LineRing(std::size_t capacity);
    LineRing(const LineRing&) = delete;
    LineRing& operator=(const LineRing&) = delete;
    ~LineRing();

    /// Puts a line of `length` bytes that fill(char* out) writes; false, with
    /// nothing put, when the ring has no room for it now. Throws only what an
    /// allocation for a long line throws.
    template <typename Fill>
    bool tryPut(const LineMeta& meta, std::size_t length, Fill&& fill);

    /// Calls each(meta, text) for the complete lines from the reader's
    /// position on, in order, until one that is not yet complete or the
    /// end; returns how many. The texts stay valid until release(). Reader
    /// only, as are release() and readUpTo().
    template <typename Each>
    std::size_t read(Each&& each);
    /// Gives the bytes of every line read so far back to the writers.
    void release();

    /// Where the writers have claimed up to; a line claimed before a position
    /// has been read once the reader's position reaches it.
    uint64_t claimed() const { return tail_.load(); }
    /// The reader's position.
    uint64_t readUpTo() const { return read_; }
    /// Whether more than half of the ring is taken.
    bool filling() const {
        return tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_relaxed) >
               capacity_ / 2;
    }

  private:
    struct Header {
        std::atomic<uint64_t> stamp;  // position + 1 once complete
        uint32_t size;                // bytes of the record, header included
        uint32_t length;              // of the text
        int64_t time;
        uint64_t thread;
        uint8_t level;
        uint8_t form;
        uint8_t kind;  // kText, kHeap or kPadding
    };
    enum : uint8_t { kText, kHeap, kPadding };
    // Records start on cache lines: writers never share one, and the room
    // left before the end always takes a padding record.
    static constexpr std::size_t kAlign = 64;

    static std::size_t roundUp(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
    Header* at(uint64_t position) const {
        return reinterpret_cast<Header*>(base_ + (position & (capacity_ - 1)));
    }
    char* textOf(Header* header) const { return reinterpret_cast<char*>(header + 1); }
    // Claims `size` bytes that do not wrap; a tail too short for them becomes
    // padding. Returns the record's position, or false when there is no room.
    bool claim(std::size_t size, uint64_t& position);
    void publish(Header* header, uint64_t position) {
        header->stamp.store(position + 1, std::memory_order_release);
    }

    const std::size_t capacity_;
    const std::size_t heap_from_;  // texts this long go to the heap
    std::unique_ptr<unsigned char[]> bytes_;
    unsigned char* base_;                        // bytes_ on a cache line
    alignas(64) std::atomic<uint64_t> tail_{0};  // claimed by writers
    alignas(64) std::atomic<uint64_t> head_{0};  // given back by the reader
    alignas(64) uint64_t read_ = 0;              // the reader's own
    std::size_t heap_read_ = 0;                  // texts on the heap read since the release
};

template <typename Fill>
bool LineRing::tryPut(const LineMeta& meta, std::size_t length, Fill&& fill) {
    const bool on_heap = length >= heap_from_;
    std::unique_ptr<char[]> heap;
    if (on_heap) {
        heap.reset(new char[length]);
        fill(heap.get());
    }
    const std::size_t size = roundUp(sizeof(Header) + (on_heap ? sizeof(char*) : length));
    uint64_t position = 0;
    if (!claim(size, position)) return false;
    Header* const header = at(position);
    header->size = static_cast<uint32_t>(size);
    header->length = static_cast<uint32_t>(length);
    header->time = meta.time;
    header->thread = meta.thread;
    header->level = meta.level;
    header->form = meta.form;
    header->kind = on_heap ? kHeap : kText;
    if (on_heap) {
        char* const text = heap.release();
        std::memcpy(textOf(header), &text, sizeof text);
    } else {
        fill(textOf(header));
    }
    publish(header, position);
    return true;
}

template <typename Each>
std::size_t LineRing::read(Each&& each) {
    std::size_t lines = 0;
    const uint64_t end = tail_.load(std::memory_order_acquire);
    while (read_ < end) {
        Header* const header = at(read_);
        if (header->stamp.load(std::memory_order_acquire) != read_ + 1) break;  // being written
        if (header->kind != kPadding) {
            LineMeta meta;
            meta.time = header->time;
            meta.thread = header->thread;
            meta.level = header->level;
            meta.form = header->form;
            const char* text = textOf(header);
            if (header->kind == kHeap) {
                std::memcpy(&text, textOf(header), sizeof text);
                ++heap_read_;
            }
            each(meta, std::string_view(text, header->length));
            ++lines;
        }
        read_ += header->size;
    }
    return lines;
}

}  // namespace log4::detail

#endif  // VIVAVEVADAZID_LOG4_LINE_RING_H
