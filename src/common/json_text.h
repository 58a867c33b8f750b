// Writing texts into JSON bodies formed from fixed templates.
#ifndef VIVAVEVADAZID_COMMON_JSON_TEXT_H
#define VIVAVEVADAZID_COMMON_JSON_TEXT_H

#include <string>
#include <string_view>

namespace sdk_json {

/// Appends the text as the inside of a JSON string: '"', '\' and control
/// characters below 0x20 are escaped, every other byte passes through
/// unchanged (so a text that needs no escaping comes out exactly as it was).
void appendEscaped(std::string& out, std::string_view text);

/// The escaped text; a null text gives the empty text.
std::string escaped(const char* text);

}  // namespace sdk_json

#endif  // VIVAVEVADAZID_COMMON_JSON_TEXT_H
