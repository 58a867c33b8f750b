// The frame shared by every command to a registered device.
#include "commands/command_frame.h"

#include "commands/command_header.h"
#include "core/VIVavevadaZID.h"
#include "messages/device_id.h"

// Log lines of the frame carry the command's name as their function, so that a
// line reads the same whichever command went through the frame.
#define COMMAND_LOG(level, format, ...)                                                 \
    do {                                                                                \
        if (const LogBaseImpl* command_log_ = logger_.load())                           \
            command_log_->level(format, __FILE__, __LINE__, command.name, __VA_ARGS__); \
    } while (0)

int SDKManager::SendDeviceCommand(const DeviceCommand& command, const char* device_id,
                                  const CommandBody& body, std::string& answer, int timeout,
                                  const CommandCheck& check) {
    try {
        std::string ip;
        const int admitted = RunJudgement(device_id, ip);
        if (admitted != SDK_OK) {
            if (command.log_admission) {
                COMMAND_LOG(Error, "[%s:%d:%s]RunJudgement ret=%d (before send command)", admitted);
            }
            return admitted;
        }
        // The command's own checks come after admission and before a session
        // id is taken, so a refused call uses up no id.
        const int32_t key = deviceKeyFromText(device_id);
        if (check) {
            const int checked = check();
            if (checked != SDK_OK) {
                registry_.noteCommandResult(key, checked);
                return checked;
            }
        }
        const ZIRU_HEAD_Para head = makeDeviceCommandHead(
            command.cmd, command.msg_class, command.msg_type, dev_type_, device_id, getSessionId());
        const std::optional<std::string> text = body(static_cast<int32_t>(head.device_id));
        const int result = SDKSendCommon(ip.c_str(), kCommandPort, head,
                                         text ? text->c_str() : nullptr, answer, timeout);
        registry_.noteCommandResult(key, result);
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
