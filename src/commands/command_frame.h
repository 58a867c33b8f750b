// What differs between the commands that share the device command frame.
#ifndef VIVAVEVADAZID_COMMANDS_COMMAND_FRAME_H
#define VIVAVEVADAZID_COMMANDS_COMMAND_FRAME_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

/// Header class bytes: device management commands and parking business commands.
inline constexpr uint8_t kClassSystem = 0x80;
inline constexpr uint8_t kClassBusiness = 0x08;

/// What is fixed about one device command: its codes and its log lines.
struct DeviceCommand {
    const char* name;  // the command's function name, used in its log lines
    uint16_t cmd;
    uint8_t msg_class;
    uint8_t msg_type;
    bool log_admission;           // log a refused admission (16, 18)
    bool log_result;              // log "<name> -> SDKSendCommon -> return_value:<n>"
    const char* exception_label;  // "<label>异常！" on an exception; null: no line
};

/// Forms the body from the converted device id, once the header is filled.
/// nullopt sends an empty body (the application passed a null text).
using CommandBody = std::function<std::optional<std::string>(int32_t device_id)>;

/// The command's own argument check, run after admission and before the header
/// is filled: 0 to go on, or the code to return without sending.
using CommandCheck = std::function<int()>;

#endif  // VIVAVEVADAZID_COMMANDS_COMMAND_FRAME_H
