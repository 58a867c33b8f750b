// Checks of the addresses a device is given, before anything is sent: a wrong
// address given to a lane takes a site visit to undo.
#ifndef VIVAVEVADAZID_DISCOVERY_ADDRESS_CHECK_H
#define VIVAVEVADAZID_DISCOVERY_ADDRESS_CHECK_H

#include <string>

/// Why the device's own addresses cannot be used, or empty when they can:
/// dotted quads; the mask contiguous (a prefix of 1 to 30 bits); the device's
/// address a unicast host address of the subnet the mask gives (not its
/// network or broadcast address, not multicast or reserved, not 0.x); the
/// gateway another host address of that subnet.
std::string deviceAddressProblem(const char* net_mask, const char* gateway_ip,
                                 const char* device_ip);

/// Why the master station's address cannot be used, or empty when it can: a
/// dotted quad of a unicast address.
std::string masterAddressProblem(const char* master_ip);

#endif  // VIVAVEVADAZID_DISCOVERY_ADDRESS_CHECK_H
