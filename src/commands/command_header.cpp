/*
 * Builds request headers in two steps: the device variant fixes the flag and turns the id text
 * into a number, and the general one copies the codes into a zeroed header.
 */
#include "commands/command_header.h"

#include "common/device_id.h"

ZIRU_HEAD_Para makeRequestHead(const RequestCodes& codes) {
    ZIRU_HEAD_Para head{};
    head.flag = codes.flag;
    head.msg_class = codes.msg_class;
    head.msg_type = codes.msg_type;
    head.cmd = codes.cmd;
    head.status = 0;
    head.dev_type = codes.dev_type;
    head.device_id = codes.device_id;
    head.session_id = codes.session_id;
    return head;
}

ZIRU_HEAD_Para makeDeviceCommandHead(uint16_t cmd, uint8_t msg_class, uint8_t msg_type,
                                     uint8_t dev_type, const char* device_id, uint32_t session_id) {
    // RequestCodes is filled by position, and its order (class, type, then cmd) differs from this
    // function's parameters.
    return makeRequestHead(RequestCodes{0x8000, msg_class, msg_type, cmd, dev_type,
                                        deviceIdFromText(device_id), session_id});
}
