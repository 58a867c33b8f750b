// Dotted-quad IPv4 addresses as numbers.
#ifndef VIVAVEVADAZID_COMMON_IPV4_ADDRESS_H
#define VIVAVEVADAZID_COMMON_IPV4_ADDRESS_H

#include <cstdint>
#include <string>
#include <string_view>

/// Reads a dotted quad ("10.1.2.3": four decimal parts 0 to 255, no leading
/// zeros, nothing else) into a number in host byte order; false otherwise.
bool parseIpv4(std::string_view text, uint32_t& address);

/// The dotted-quad text of a number in host byte order.
std::string ipv4Text(uint32_t address);

#endif  // VIVAVEVADAZID_COMMON_IPV4_ADDRESS_H
