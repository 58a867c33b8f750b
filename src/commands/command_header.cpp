#include "commands/command_header.h"

#include "messages/device_id.h"

ZIRU_HEAD_Para makeDeviceCommandHead(uint16_t cmd, uint8_t msg_class, uint8_t msg_type,
                                     uint8_t dev_type, const char* device_id, uint32_t session_id) {
    ZIRU_HEAD_Para head{};
    head.flag = 0x8000;
    head.msg_class = msg_class;
    head.msg_type = msg_type;
    head.cmd = cmd;
    head.status = 0;
    head.dev_type = dev_type;
    head.device_id = deviceIdFromText(device_id);
    head.session_id = session_id;
    return head;
}
