// The JSON library's own verdict on a record body, for comparing the relay's
// single-pass check with: its strict SAX parser with the nesting limit of all
// outside JSON, counting the elements of a top-level array.
#ifndef VIVAVEVADAZID_TESTS_RECORD_REFERENCE_H
#define VIVAVEVADAZID_TESTS_RECORD_REFERENCE_H

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "common/json_input.h"
#include "messages/record_shape.h"

namespace record_reference {

using sdk_json::json;

class Counter {
  public:
    explicit Counter(std::size_t max) : max_(max) {}
    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t) { return value(); }
    bool number_unsigned(json::number_unsigned_t) { return value(); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(); }
    bool string(json::string_t&) { return value(); }
    bool binary(json::binary_t&) { return value(); }
    bool key(json::string_t&) { return true; }
    bool start_object(std::size_t) { return value() && enter(); }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) {
        if (depth_ == 0) shape.is_array = true;
        return value() && enter();
    }
    bool end_array() { return leave(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

    RecordShape shape;

  private:
    bool value() { return !(depth_ == 1 && shape.is_array && ++shape.count > max_); }
    bool enter() { return ++depth_ <= sdk_json::kMaxNesting; }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t max_;
    int depth_ = 0;
};

/// The shape as the JSON library sees the body.
inline RecordShape shapeOf(std::string_view body, std::size_t max) {
    Counter counter(max);
    bool valid = false;
    try {
        valid =
            json::sax_parse(body.begin(), body.end(), &counter, json::input_format_t::json, true);
    } catch (const std::exception&) {
        valid = false;
    }
    RecordShape shape = counter.shape;
    shape.valid = valid;
    if (!valid) return RecordShape{};
    if (!shape.is_array) shape.count = 0;
    return shape;
}

}  // namespace record_reference

#endif  // VIVAVEVADAZID_TESTS_RECORD_REFERENCE_H
