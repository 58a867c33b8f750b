// Reading and checking the environment settings.
#include "net/settings.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "net/dead_link.h"
#include "net/diagnostics.h"

namespace ziru::link {

namespace {

// Returns null for an empty variable as well as an unset one, so callers need one test. The text
// stays owned by the environment; it is not a copy.
const char* envValue(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

// The constant false lets a caller report and fail in one statement.
bool refuse(const char* name, const char* value, const char* form) {
    ZIRU_REPORT_ERROR("%s=\"%s\" is not valid: expected %s", name, value, form);
    return false;
}

// Reads an unsigned variable in [min, max] into out when it is set; false
// when it is set and malformed.
template <typename T>
bool readUnsigned(const char* name, uint64_t min, uint64_t max, T& out) {
    const char* v = envValue(name);
    if (v == nullptr) return true;
    uint64_t parsed = 0;
    // parseUnsigned checks only the upper bound, so the lower one is tested here.
    if (!parseUnsigned(v, max, parsed) || parsed < min) {
        const std::string form =
            "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
        return refuse(name, v, form.c_str());
    }
    // The cast loses nothing as long as the caller's max fits T.
    out = static_cast<T>(parsed);
    return true;
}

}  // namespace

bool parseAddress(const char* text, asio::ip::address& out) {
    asio::error_code ec;
    const asio::ip::address a = asio::ip::make_address(text, ec);
    if (ec) return false;
    out = a;
    return true;
}

bool parseUnsigned(const char* text, uint64_t max, uint64_t& out) {
    if (text == nullptr || *text == '\0') return false;
    uint64_t v = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tests before multiplying, so v never passes max or wraps. With max 65535 and v 6553,
        // digit 5 gives 65530 / 10 = 6553 and passes; digit 6 gives 6552 and is refused.
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

bool parseUdpTarget(const char* text, asio::ip::udp::endpoint& out) {
    if (text == nullptr) return false;
    const std::string s(text);
    std::string host;
    std::string port;
    if (!s.empty() && s.front() == '[') {  // [v6]:port
        // For "[::1]:9000" close is 4: the host is the 3 characters from 1, the port starts at 6.
        const std::size_t close = s.find("]:");
        if (close == std::string::npos) return false;
        host = s.substr(1, close - 1);
        port = s.substr(close + 2);
    } else {
        const std::size_t colon = s.rfind(':');
        if (colon == std::string::npos) return false;
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
        // "::1:9000" splits at its last colon into "::1" and "9000", but could also be one whole
        // address, so it is refused.
        if (host.find(':') != std::string::npos) return false;  // bare v6 needs brackets
    }
    asio::ip::address addr;
    uint64_t p = 0;
    if (!parseAddress(host.c_str(), addr) || !parseUnsigned(port.c_str(), 65535, p) || p == 0) {
        return false;
    }
    out = asio::ip::udp::endpoint(addr, static_cast<uint16_t>(p));
    return true;
}

bool offsetPort(uint16_t nominal, uint16_t offset, uint16_t& out) {
    // Added as unsigned because 16 bits would wrap: 65000 + 600 is 65600 and refused, not port 64.
    const unsigned sum = unsigned{nominal} + unsigned{offset};
    if (sum > 65535u) return false;
    out = static_cast<uint16_t>(sum);
    return true;
}

bool readSettings(Settings& out) {
    // Starts from the defaults, which stay wherever a variable is unset. A bad value does not end
    // the reading, so one call reports every malformed variable.
    Settings s;
    bool ok = true;
    if (const char* v = envValue("ZIRU_BIND_ADDRESS")) {
        if (!parseAddress(v, s.bind_address)) {
            ok = refuse("ZIRU_BIND_ADDRESS", v, "an IPv4 or IPv6 address such as 0.0.0.0");
        }
    }
    // &= rather than &&, which would skip the remaining variables after a failure.
    ok &= readUnsigned("ZIRU_PORT_OFFSET", 0, 65535, s.port_offset);
    if (const char* v = envValue("ZIRU_UDP_TARGET")) {
        asio::ip::udp::endpoint target;
        if (parseUdpTarget(v, target)) {
            s.udp_target = target;
        } else {
            ok = refuse("ZIRU_UDP_TARGET", v, "address:port or [v6 address]:port, port 1 to 65535");
        }
    }
    ok &= readUnsigned("ZIRU_MAX_BODY", 0, std::numeric_limits<uint32_t>::max(), s.max_body);
    // With 0, TcpLink still takes a frame while nothing is pending.
    ok &=
        readUnsigned("ZIRU_MAX_PENDING", 0, std::numeric_limits<std::size_t>::max(), s.max_pending);
    // Seeded with the default, so an unset variable writes the same duration back.
    uint32_t timeout = static_cast<uint32_t>(s.frame_timeout.count());
    ok &= readUnsigned("ZIRU_FRAME_TIMEOUT", 1, 86400, timeout);
    s.frame_timeout = std::chrono::seconds(timeout);
    ok &= readUnsigned("ZIRU_MAX_UNFINISHED", 1, std::numeric_limits<std::size_t>::max(),
                       s.max_unfinished);
    // With 0 a link has no share of its own, and each read must reserve its room from the common
    // budget.
    ok &= readUnsigned("ZIRU_LINK_UNFINISHED", 0, std::numeric_limits<uint32_t>::max(),
                       s.link_unfinished);
    ok &= readUnsigned("ZIRU_MAX_LINKS_PER_ADDRESS", 1, 65535, s.max_links_per_address);
    ok &= readUnsigned("ZIRU_MAX_LINKS", 1, 65535, s.max_links);
    uint32_t dead_link = static_cast<uint32_t>(s.dead_link.count());
    ok &=
        readUnsigned("ZIRU_DEAD_LINK_SECONDS", kMinDeadLinkSeconds, kMaxDeadLinkSeconds, dead_link);
    s.dead_link = std::chrono::seconds(dead_link);
    // On failure out is untouched, so no half-read settings reach the caller.
    if (ok) out = s;
    return ok;
}

}  // namespace ziru::link
