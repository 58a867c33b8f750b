// Reading and checking the environment settings.
#include "net/settings.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "net/diagnostics.h"

namespace ziru::link {

namespace {

const char* envValue(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

void reportMalformed(const char* name, const char* value, const char* fallback) {
    report("%s=\"%s\" is not valid, using %s", name, value, fallback);
}

// Reads an unsigned variable into out when it is set and well formed.
template <typename T>
void readUnsigned(const char* name, T& out) {
    const char* v = envValue(name);
    if (v == nullptr) return;
    uint64_t parsed = 0;
    if (parseUnsigned(v, std::numeric_limits<T>::max(), parsed)) {
        out = static_cast<T>(parsed);
    } else {
        reportMalformed(name, v, std::to_string(out).c_str());
    }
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
        const std::size_t close = s.find("]:");
        if (close == std::string::npos) return false;
        host = s.substr(1, close - 1);
        port = s.substr(close + 2);
    } else {
        const std::size_t colon = s.rfind(':');
        if (colon == std::string::npos) return false;
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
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
    const unsigned sum = unsigned{nominal} + unsigned{offset};
    if (sum > 65535u) return false;
    out = static_cast<uint16_t>(sum);
    return true;
}

Settings readSettings() {
    Settings s;
    if (const char* v = envValue("ZIRU_BIND_ADDRESS")) {
        if (!parseAddress(v, s.bind_address)) reportMalformed("ZIRU_BIND_ADDRESS", v, "0.0.0.0");
    }
    readUnsigned("ZIRU_PORT_OFFSET", s.port_offset);
    if (const char* v = envValue("ZIRU_UDP_TARGET")) {
        asio::ip::udp::endpoint target;
        if (parseUdpTarget(v, target)) {
            s.udp_target = target;
        } else {
            reportMalformed("ZIRU_UDP_TARGET", v, "the broadcast address");
        }
    }
    readUnsigned("ZIRU_MAX_BODY", s.max_body);
    readUnsigned("ZIRU_MAX_PENDING", s.max_pending);
    return s;
}

}  // namespace ziru::link
