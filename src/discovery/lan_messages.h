// Headers of the messages that go out on the UDP client endpoint: the LAN search
// and the two address changes that name a device by its MAC.
#ifndef VIVAVEVADAZID_DISCOVERY_LAN_MESSAGES_H
#define VIVAVEVADAZID_DISCOVERY_LAN_MESSAGES_H

#include <cstdint>

#include "commands/command_header.h"
#include "zedurov/ziru_link.h"

inline constexpr uint16_t kSearchCmd = 1793;
inline constexpr uint8_t kSearchMsgType = kMsgTypeQuery;
inline constexpr uint8_t kLanMsgClass = 0x80;
/// These messages address no registered device: their header's device_id is 0.
inline constexpr uint32_t kNoDeviceId = 0;

/// flag 0, class 0x80, status 0, device_id 0 and the given codes and session id.
inline ZIRU_HEAD_Para makeLanHead(uint16_t cmd, uint8_t msg_type, uint8_t dev_type,
                                  uint32_t session_id) {
    return makeRequestHead(
        RequestCodes{0, kLanMsgClass, msg_type, cmd, dev_type, kNoDeviceId, session_id});
}

#endif  // VIVAVEVADAZID_DISCOVERY_LAN_MESSAGES_H
