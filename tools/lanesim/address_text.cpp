/*
 * Does arithmetic on IPv4 and MAC addresses given as text: each is parsed to an integer, checked
 * or changed there, and formatted again. Bad input and overflow are reported through an empty
 * optional or false.
 */
#include "lanesim/address_text.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace lanesim {

namespace {

// Converts to host byte order so that adding 1 gives the next address.
std::optional<uint32_t> ipv4Value(const std::string& text) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

std::string ipv4Text(uint32_t value) {
    in_addr a{};
    a.s_addr = htonl(value);
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

std::optional<std::string> addressPlus(const std::string& first, std::size_t n) {
    const auto base = ipv4Value(first);
    if (!base || n > 0xFFFFFFFFu - *base) return std::nullopt;
    return ipv4Text(*base + static_cast<uint32_t>(n));
}

bool parseAddressWithPrefix(const std::string& text, std::string& address, int& prefix) {
    const std::size_t slash = text.find('/');
    // Demands one or two characters after the slash, which also keeps atoi far from overflow.
    if (slash == std::string::npos || slash + 1 >= text.size() || slash + 3 < text.size())
        return false;
    const std::string digits = text.substr(slash + 1);
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    const int p = std::atoi(digits.c_str());
    if (p > 32 || !ipv4Value(text.substr(0, slash))) return false;
    // The outputs are written only after all checks, so a false return leaves them untouched.
    address = text.substr(0, slash);
    prefix = p;
    return true;
}

std::string netmaskOf(int prefix) {
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. Prefix 24
    // shifts by 8 and gives 255.255.255.0.
    const uint32_t mask = prefix <= 0 ? 0u : 0xFFFFFFFFu << (32 - (prefix > 32 ? 32 : prefix));
    return ipv4Text(mask);
}

std::optional<int> prefixOf(const std::string& netmask) {
    const auto mask = ipv4Value(netmask);
    if (!mask) return std::nullopt;
    int prefix = 0;
    while (prefix < 32 && (*mask & (0x80000000u >> prefix)) != 0) ++prefix;
    // Every bit after the leading ones must be clear.
    if (prefix < 32 && (*mask << prefix) != 0) return std::nullopt;
    return prefix;
}

std::optional<std::string> macPlus(const std::string& first, std::size_t n) {
    unsigned b[6];
    char tail = 0;
    // The final %c would make a seventh conversion if text followed the sixth byte, so exactly 6
    // is required.
    if (first.size() != 17 || std::sscanf(first.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1],
                                          &b[2], &b[3], &b[4], &b[5], &tail) != 6) {
        return std::nullopt;
    }
    uint64_t value = 0;
    // Packs the bytes into one 48-bit number, first byte highest, so an addition carries across
    // them: 00:00:00:00:00:FF plus 1 gives 00:00:00:00:01:00.
    for (unsigned byte : b) value = value << 8 | byte;
    constexpr uint64_t kLast = 0xFFFFFFFFFFFFull;
    if (n > kLast - value) return std::nullopt;
    value += n;
    // Room for 17 characters and the terminator.
    char text[18];
    std::snprintf(
        text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
        static_cast<unsigned>(value >> 40 & 0xFF), static_cast<unsigned>(value >> 32 & 0xFF),
        static_cast<unsigned>(value >> 24 & 0xFF), static_cast<unsigned>(value >> 16 & 0xFF),
        static_cast<unsigned>(value >> 8 & 0xFF), static_cast<unsigned>(value & 0xFF));
    return std::string(text);
}

}  // namespace lanesim
