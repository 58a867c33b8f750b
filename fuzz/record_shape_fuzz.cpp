// The relay's single-pass check of record bodies against the JSON library's
// strict parser: any body on which the two disagree is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "messages/record_shape.h"
#include "unit/messages/record_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t kMax = 64;  // small, so that the bound is reached
    const RecordShape mine = recordShape(body, kMax);
    const RecordShape library = record_reference::shapeOf(body, kMax);
    if (mine.valid != library.valid || mine.is_array != library.is_array ||
        mine.count != library.count) {
        __builtin_trap();
    }
    return 0;
}
