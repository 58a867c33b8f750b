/*
 * Turns dotted-quad texts into 32-bit integers and tests them with mask arithmetic. Each check
 * stops at the first rule that fails and returns a sentence quoting the offending value. An empty
 * string is the success result, so callers test for empty() before they send.
 */
#include "discovery/address_check.h"

#include <cstdint>

#include "common/ipv4_address.h"

namespace {

bool unicast(uint32_t address) {
    const uint32_t first = address >> 24;
    return first != 0 && first < 224;  // not "this network", multicast, reserved or broadcast
}

// A failed parse puts text into the message, so text must not be null.
bool parsed(const char* text, const char* what, uint32_t& address, std::string& problem) {
    if (parseIpv4(text, address)) return true;
    problem = std::string(what) + " " + text + " is not a dotted-quad IPv4 address";
    return false;
}

// The prefix length of a contiguous mask, or -1.
int prefixOf(uint32_t mask) {
    const uint32_t host = ~mask;
    if ((host & (host + 1)) != 0) return -1;  // the host bits must be the low ones
    int prefix = 0;
    for (uint32_t m = mask; m != 0; m <<= 1) ++prefix;
    return prefix;
}

}  // namespace

std::string deviceAddressProblem(const char* net_mask, const char* gateway_ip,
                                 const char* device_ip) {
    std::string problem;
    uint32_t mask = 0;
    uint32_t gateway = 0;
    uint32_t device = 0;
    if (!parsed(device_ip, "device address", device, problem) ||
        !parsed(net_mask, "netmask", mask, problem) ||
        !parsed(gateway_ip, "gateway", gateway, problem)) {
        return problem;
    }
    const int prefix = prefixOf(mask);
    // This catches the -1 too; 31 and 32 leave no address besides network and broadcast.
    if (prefix < 1 || prefix > 30) {
        return std::string("netmask ") + net_mask + " is not a contiguous mask of 1 to 30 bits";
    }
    const uint32_t network = device & mask;
    const uint32_t broadcast = network | ~mask;
    if (!unicast(device) || device == network || device == broadcast) {
        return std::string("device address ") + device_ip + " is not a host address of " +
               ipv4Text(network) + "/" + std::to_string(prefix);
    }
    if ((gateway & mask) != network || gateway == network || gateway == broadcast ||
        gateway == device) {
        return std::string("gateway ") + gateway_ip + " is not another host address of " +
               ipv4Text(network) + "/" + std::to_string(prefix);
    }
    return std::string();
}

std::string masterAddressProblem(const char* master_ip) {
    std::string problem;
    uint32_t master = 0;
    if (!parsed(master_ip, "master address", master, problem)) return problem;
    if (!unicast(master)) return std::string("master address ") + master_ip + " is not unicast";
    return std::string();
}
