#include "line_ring.h"

#include <cstdint>

namespace log4::detail {

LineRing::LineRing(std::size_t capacity)
    : capacity_(capacity),
      heap_from_(capacity / 16),
      // Zeroed, so every page is resident from the start and no stamp is set.
      bytes_(new unsigned char[capacity + kAlign]()),
      base_(bytes_.get() +
            (kAlign - reinterpret_cast<std::uintptr_t>(bytes_.get()) % kAlign) % kAlign) {}

LineRing::~LineRing() {
    read([](const LineMeta&, std::string_view) {});
    release();
}

bool LineRing::claim(std::size_t size, uint64_t& position) {
    uint64_t tail = tail_.load(std::memory_order_relaxed);
    for (;;) {
        const std::size_t offset = tail & (capacity_ - 1);
        const std::size_t pad = offset + size > capacity_ ? capacity_ - offset : 0;
        const uint64_t need = pad + size;
        if (tail + need - head_.load(std::memory_order_acquire) > capacity_) return false;
        // Sequentially consistent: a writer that sees the reader resting after
        // its claim wakes it, and a reader that rests after it sees the claim.
        if (tail_.compare_exchange_weak(tail, tail + need, std::memory_order_seq_cst,
                                        std::memory_order_relaxed)) {
            if (pad != 0) {
                Header* const padding = at(tail);
                padding->size = static_cast<uint32_t>(pad);
                padding->kind = kPadding;
                publish(padding, tail);
            }
            position = tail + pad;
            return true;
        }
    }
}

void LineRing::release() {
    const uint64_t head = head_.load(std::memory_order_relaxed);
    // Only texts on the heap need each record looked at again.
    for (uint64_t position = head; heap_read_ != 0 && position < read_;) {
        Header* const header = at(position);
        if (header->kind == kHeap) {
            char* text = nullptr;
            std::memcpy(&text, textOf(header), sizeof text);
            delete[] text;
            --heap_read_;
        }
        position += header->size;
    }
    // Records start only on cache lines: the first word of each line given
    // back is zeroed, so that no stale word passes for a stamp on the next lap.
    for (uint64_t line = head; line < read_; line += kAlign) {
        std::memset(base_ + (line & (capacity_ - 1)), 0, sizeof(uint64_t));
    }
    head_.store(read_, std::memory_order_release);
}

}  // namespace log4::detail
