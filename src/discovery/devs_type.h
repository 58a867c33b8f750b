// A device found by the LAN search.
#ifndef VIVAVEVADAZID_DISCOVERY_DEVS_TYPE_H
#define VIVAVEVADAZID_DISCOVERY_DEVS_TYPE_H

#include <cstdint>
#include <string>

struct DevsType {
    int32_t type = 0;
    int32_t deviceId = 0;
    std::string mac;
};

#endif  // VIVAVEVADAZID_DISCOVERY_DEVS_TYPE_H
