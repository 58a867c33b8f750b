// Moving a network interface from one IPv4 address to another with ip(8), as
// a lane controller does when it is told its new address.
#ifndef LANESIM_INTERFACE_ADDRESS_H
#define LANESIM_INTERFACE_ADDRESS_H

#include <string>

namespace lanesim {

/// Removes from/from_prefix from the interface and adds to/to_prefix, as a
/// device restarting its network. Blocks for the runs of ip(8); false with its
/// message when either fails (after a failed add the old address is put back).
bool moveInterfaceAddress(const std::string& interface, const std::string& from, int from_prefix,
                          const std::string& to, int to_prefix, std::string& error);

}  // namespace lanesim

#endif  // LANESIM_INTERFACE_ADDRESS_H
