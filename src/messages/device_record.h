// What a device reported about itself when it registered or logged in.
#ifndef VIVAVEVADAZID_MESSAGES_DEVICE_RECORD_H
#define VIVAVEVADAZID_MESSAGES_DEVICE_RECORD_H

#include <cstdint>
#include <string>

/// Registry record of one device, copied into and out of the registry.
struct comRegData {
    std::string deviceIp;  // where commands are sent
    std::string netMask;
    std::string gatewayIp;
    std::string masterIp;
    int32_t parentId = 0;
    uint32_t deviceId = 0;  // the registry key is the same 32 bits read as signed
    std::string cpuId;
    std::string model;
    int32_t type = 0;
};

#endif  // VIVAVEVADAZID_MESSAGES_DEVICE_RECORD_H
