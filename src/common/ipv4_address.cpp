/*
 * Converts IPv4 addresses between text and host-order numbers, swapping bytes around the system
 * calls, which work in network order.
 */
#include "common/ipv4_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

bool parseIpv4(std::string_view text, uint32_t& address) {
    if (text.empty() || text.size() > 15) return false;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    in_addr parsed{};
    if (inet_pton(AF_INET, copy.c_str(), &parsed) != 1) return false;
    address = ntohl(parsed.s_addr);
    return true;
}

std::string ipv4Text(uint32_t address) {
    in_addr raw{};
    raw.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &raw, text, sizeof(text));
    return text;
}
