// UTF-8 checks for texts that go where UTF-8 is promised (the log).
#ifndef VIVAVEVADAZID_COMMON_UTF8_TEXT_H
#define VIVAVEVADAZID_COMMON_UTF8_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

/// Length of the valid UTF-8 prefix of text: text.size() when all of it is
/// valid (no overlong forms, no surrogates, nothing past U+10FFFF).
std::size_t validUtf8Prefix(std::string_view text);

/// The text with every invalid sequence replaced by U+FFFD, as the Unicode
/// standard recommends (each maximal invalid subpart becomes one U+FFFD).
std::string withInvalidUtf8Replaced(std::string_view text);

#endif  // VIVAVEVADAZID_COMMON_UTF8_TEXT_H
