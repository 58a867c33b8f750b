/*
 * Escapes text for use inside a JSON string. The surrounding quotes are left to the caller, as in
 * SetHttpParam.
 */
#include "common/json_text.h"

#include <cstdio>

namespace sdk_json {

void appendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is
                // signed and be escaped as control characters; they must pass unchanged.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof(code), "\\u%04x", static_cast<unsigned char>(c));
                    out += code;
                } else {
                    out += c;
                }
        }
    }
}

std::string escaped(const char* text) {
    std::string out;
    // A null must not reach the string_view conversion, which would read through it; it yields an
    // empty string instead.
    if (text != nullptr) appendEscaped(out, text);
    return out;
}

}  // namespace sdk_json
