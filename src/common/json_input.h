// Reading JSON that comes from outside: devices, tools and the application.
#ifndef VIVAVEVADAZID_COMMON_JSON_INPUT_H
#define VIVAVEVADAZID_COMMON_JSON_INPUT_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace sdk_json {

using json = nlohmann::json;

/// Deepest nesting of arrays and objects accepted from outside; a deeper
/// document counts as not valid JSON.
inline constexpr int kMaxNesting = 256;

/// A value of outside JSON that cannot be used: nested too deep, of the wrong
/// kind, or a number out of range of its target.
class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// Parses one complete JSON document (RFC 8259). Throws json::parse_error on
/// text that is not JSON and InputError on nesting deeper than kMaxNesting.
json parse(std::string_view text);

/// The same without exceptions: false for anything parse() would throw on.
bool tryParse(std::string_view text, json& out);

/// Reads a number (integer, or with a fraction cut toward zero) or a boolean
/// (1 or 0) as the integer type T. Integers convert as the JSON library
/// converts them (wrapping to the width of T). A fraction whose cut value is out
/// of the range of T, or a value of any other kind, throws InputError.
template <typename T>
T readInteger(const json& value) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4, "32-bit integers only");
    if (value.is_number_float()) {
        const double cut = std::trunc(value.get<double>());
        if (!(cut >= static_cast<double>(std::numeric_limits<T>::min()) &&
              cut <= static_cast<double>(std::numeric_limits<T>::max()))) {
            throw InputError("number out of range");
        }
        return static_cast<T>(cut);
    }
    if (value.is_number() || value.is_boolean()) return value.get<T>();
    throw InputError(std::string("number expected, got ") + value.type_name());
}

/// Reads a JSON string; any other kind throws InputError.
std::string readString(const json& value);

}  // namespace sdk_json

#endif  // VIVAVEVADAZID_COMMON_JSON_INPUT_H
