/*
 * Turns a device id text into 32 bits, read unsigned for the header or signed for the registry
 * key. Texts equal in their low 32 bits share an id: "4294967297" and "1" both give 1.
 */
#include "common/device_id.h"

#include <cctype>

uint32_t deviceIdFromText(const char* text) {
    if (text == nullptr) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    // strtol saturates at LONG_MAX / LONG_MIN on overflow; its low 32 bits are
    // then 0xFFFFFFFF or 0.
    constexpr unsigned long long kLongMax = 0x7FFFFFFFFFFFFFFFull;
    unsigned long long value = 0;
    bool overflow = false;
    for (; std::isdigit(*p); ++p) {
        const unsigned digit = *p - '0';
        // Tests before multiplying, so value never passes kLongMax. Later digits may still be
        // added after an overflow, but the flag decides the result.
        if (value > (kLongMax - digit) / 10) {
            overflow = true;
        } else {
            value = value * 10 + digit;
        }
    }
    if (overflow) return negative ? 0u : 0xFFFFFFFFu;
    // Unsigned negation wraps: "-1" gives 0xFFFFFFFF, which is key -1.
    const unsigned long long bits = negative ? (0ull - value) : value;
    return static_cast<uint32_t>(bits);
}

int32_t deviceKeyFromText(const char* text) {
    return static_cast<int32_t>(deviceIdFromText(text));
}
