// An address that several devices answered one LAN search for: a mistyped
// address change, or a device put in with another's address. Devices behind
// one NAT share a source address but each reports its own, so they never make
// one; neither does a device that answers twice.
#ifndef VIVAVEVADAZID_DISCOVERY_ADDRESS_CONFLICT_H
#define VIVAVEVADAZID_DISCOVERY_ADDRESS_CONFLICT_H

#include <cstdint>
#include <string>
#include <vector>

/// One device that answered the search for an address.
struct AddressClaim {
    int32_t device_id = 0;
    std::string mac;
};

/// The address ("deviceIp" of the replies) and every device that claimed it,
/// in the order their replies came; at least two, differing in id or MAC.
struct AddressConflict {
    std::string address;
    std::vector<AddressClaim> claims;
};

#endif  // VIVAVEVADAZID_DISCOVERY_ADDRESS_CONFLICT_H
