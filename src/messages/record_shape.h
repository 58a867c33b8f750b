// What an entry or exit record body is, without building its JSON.
#ifndef VIVAVEVADAZID_MESSAGES_RECORD_SHAPE_H
#define VIVAVEVADAZID_MESSAGES_RECORD_SHAPE_H

#include <cstddef>
#include <string_view>

/// A record body as the relay sees it.
struct RecordShape {
    bool valid = false;     // one JSON document, nested at most sdk_json::kMaxNesting deep
    bool is_array = false;  // its top level is an array
    std::size_t count = 0;  // the elements of that array
};

/// Checks the body the way the JSON library's strict parser does (RFC 8259
/// with its own rules: a leading byte-order mark is skipped, a NUL byte ends
/// the input, strings must be UTF-8 and their \u escapes pair their
/// surrogates, a number whose value overflows a double is refused) and counts the elements of a
/// top-level array. A body nested deeper than sdk_json::kMaxNesting, or an array of more than
/// `max_count` elements, is not valid. One pass, no allocation (but for a number too long to be an
/// integer of 64 bits).
RecordShape recordShape(std::string_view body, std::size_t max_count);

#endif  // VIVAVEVADAZID_MESSAGES_RECORD_SHAPE_H
