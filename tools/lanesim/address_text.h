// IPv4 addresses, netmasks and MACs as texts: counting up from a first one and
// turning a netmask into a prefix length, for devices given real addresses.
#ifndef LANESIM_ADDRESS_TEXT_H
#define LANESIM_ADDRESS_TEXT_H

#include <cstddef>
#include <optional>
#include <string>

namespace lanesim {

/// The IPv4 address n places after first ("10.77.1.254" + 3 is "10.77.2.1"),
/// or nothing when first is no IPv4 address or the sum leaves the address space.
std::optional<std::string> addressPlus(const std::string& first, std::size_t n);

/// "a.b.c.d/p" split into the address and the prefix length (0 to 32).
bool parseAddressWithPrefix(const std::string& text, std::string& address, int& prefix);

/// The netmask of a prefix length, "255.255.0.0" for 16.
std::string netmaskOf(int prefix);
/// The prefix length of a contiguous netmask, nothing for any other text.
std::optional<int> prefixOf(const std::string& netmask);

/// A MAC "xx:xx:xx:xx:xx:xx" n places after first, upper case, or nothing when
/// first is no MAC or the sum passes the last one.
std::optional<std::string> macPlus(const std::string& first, std::size_t n);

}  // namespace lanesim

#endif  // LANESIM_ADDRESS_TEXT_H
