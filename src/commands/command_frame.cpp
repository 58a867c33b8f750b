// The frame shared by every command to a registered device.
#include "commands/command_frame.h"

#include "commands/command_header.h"
#include "common/device_id.h"

// Log lines of the frame carry the command's name as their function, so that a
// line reads the same whichever command went through the frame.
#define COMMAND_LOG(level, format, ...)                                                 \
    do {                                                                                \
        if (const LogBaseImpl* command_log_ = logger_.load())                           \
            command_log_->level(format, __FILE__, __LINE__, command.name, __VA_ARGS__); \
    } while (0)

int DeviceCommands::RunJudgement(const char* device_id, DeviceRoute& route) {
    return registry_.RunJudgement(device_id, route);
}

int DeviceCommands::exchange(const char* device_id, const DeviceRoute& route,
                             const ZIRU_HEAD_Para& head, const char* body, std::string& answer,
                             int timeout) {
    const int result = outbound_.SDKSendCommon(route, head, body, answer, timeout);
    registry_.noteCommandResult(deviceKeyFromText(device_id), result);
    return result;
}

int DeviceCommands::SendDeviceCommand(const DeviceCommand& command, const char* device_id,
                                      const CommandBody& body, std::string& answer, int timeout,
                                      const CommandCheck& check) {
    try {
        DeviceRoute route;
        const int admitted = RunJudgement(device_id, route);
        if (admitted != SDK_OK) {
            if (command.log_admission) {
                COMMAND_LOG(Error, "[%s:%d:%s]RunJudgement ret=%d (before send command)", admitted);
            }
            return admitted;
        }
        // The checks come after admission and before a session id is taken,
        // so a refused call uses up no id. A negative time-out would send the
        // command and report 12, which a caller reads as not done.
        const int32_t key = deviceKeyFromText(device_id);
        int checked = check ? check() : SDK_OK;
        if (checked == SDK_OK && timeout < 0) checked = SDK_ERR_INVALID_ARGUMENT;
        if (checked != SDK_OK) {
            registry_.noteCommandResult(key, checked);
            return checked;
        }
        const ZIRU_HEAD_Para head = makeDeviceCommandHead(
            command.cmd, command.msg_class, command.msg_type, devType(), device_id, getSessionId());
        const std::optional<std::string> text = body(static_cast<int32_t>(head.device_id));
        const int result =
            exchange(device_id, route, head, text ? text->c_str() : nullptr, answer, timeout);
        if (command.log_result) {
            COMMAND_LOG(Debug, "[%s:%d:%s]%s -> SDKSendCommon -> return_value:%u", command.name,
                        static_cast<unsigned>(result));
        }
        return result;
    } catch (...) {
        if (command.exception_label != nullptr) {
            COMMAND_LOG(Error, "[%s:%d:%s]%s异常！", command.exception_label);
        }
        return SDK_ERR_EXCEPTION;
    }
}
