// Moving a network interface from one IPv4 address to another with ip(8), as
// a lane controller does when it is told its new address.
#ifndef LANESIM_INTERFACE_ADDRESS_H
#define LANESIM_INTERFACE_ADDRESS_H

#include <string>

namespace lanesim {

/// Adds to/to_prefix to the interface, then removes from/from_prefix, so the
/// interface is never without an address in between. Blocks for the two runs
/// of ip(8); false with its message when either fails (after a failed add the
/// old address stays).
bool moveInterfaceAddress(const std::string& interface, const std::string& from, int from_prefix,
                          const std::string& to, int to_prefix, std::string& error);

}  // namespace lanesim

#endif  // LANESIM_INTERFACE_ADDRESS_H
