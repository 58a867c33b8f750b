// Header of a command to a registered device.
#ifndef VIVAVEVADAZID_COMMANDS_COMMAND_HEADER_H
#define VIVAVEVADAZID_COMMANDS_COMMAND_HEADER_H

#include <cstdint>

#include "zedurov/ziru_link.h"

inline constexpr uint8_t kMsgTypeControl = 0x43;  // 'C': control or set
inline constexpr uint8_t kMsgTypeQuery = 0x42;    // 'B': query
inline constexpr uint8_t kMsgTypePhoto = 0x46;    // 'F': photo capture

/// The fields of a request header that tell one request from another.
struct RequestCodes {
    uint16_t flag;
    uint8_t msg_class;
    uint8_t msg_type;
    uint16_t cmd;
    uint8_t dev_type;
    uint32_t device_id;
    uint32_t session_id;
};

/// Every request the system sends: those fields and status 0.
ZIRU_HEAD_Para makeRequestHead(const RequestCodes& codes);

/// flag 0x8000, status 0, the device id text converted as the registry
/// converts it, and the given class, type, command code and session id.
ZIRU_HEAD_Para makeDeviceCommandHead(uint16_t cmd, uint8_t msg_class, uint8_t msg_type,
                                     uint8_t dev_type, const char* device_id, uint32_t session_id);

#endif  // VIVAVEVADAZID_COMMANDS_COMMAND_HEADER_H
