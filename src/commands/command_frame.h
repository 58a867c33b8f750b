// The device commands: the frame that every command to a registered device
// follows, and the commands themselves.
#ifndef VIVAVEVADAZID_COMMANDS_COMMAND_FRAME_H
#define VIVAVEVADAZID_COMMANDS_COMMAND_FRAME_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/log_base_impl.h"
#include "common/run_state.h"
#include "link/outbound.h"
#include "messages/device_registry.h"
#include "sdk_api_export.h"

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

class DeviceCommands {
  public:
    DeviceCommands(DeviceRegistry& registry, Outbound& outbound, const RunState& run,
                   const LogSlot& logger)
        : registry_(registry), outbound_(outbound), run_(run), logger_(logger) {}

    /// Admission: 0 with the device's route, 16 before SDK_Init, 18 for an
    /// unknown device.
    int RunJudgement(const char* device_id, DeviceRoute& route);
    /// One exchange with an admitted device, counted in its lane's figures
    /// under its result.
    int exchange(const char* device_id, const DeviceRoute& route, const ZIRU_HEAD_Para& head,
                 const char* body, std::string& answer, int timeout);
    uint32_t getSessionId() { return outbound_.getSessionId(); }
    uint8_t devType() const { return run_.dev_type_; }

    /// The frame every device command follows: admission, the time-out and the
    /// command's own check, header with a fresh session id, body, exchange on
    /// the device's link, result and exception logging. The answer text goes
    /// to answer.
    int SendDeviceCommand(const DeviceCommand& command, const char* device_id,
                          const CommandBody& body, std::string& answer, int timeout,
                          const CommandCheck& check = nullptr);

    int setRemainCarportInfo(const char* device_id, int count, int timeout);
    int SendAuthResult(const char* device_id, const char* json, int timeout);
    int RemoteOperateGateOpen(const char* device_id, int timeout);
    int RemoteOperateGateClose(const char* device_id, int timeout);
    int DisplayAndSoundControl(const char* device_id, const char* json, int timeout);
    int DeviceRestart(const char* device_id, int timeout);
    int SynchronizeTime(const char* device_id, int timeout);
    int SetHttpParam(const char* device_id, const char* url, int timeout);
    int RequestPayInfo(const char* device_id, const char* json, int timeout);
    int CancelBusEvent(const char* device_id, const char* json, int timeout);
    int RequestTicketInfo(const char* device_id, const char* json, int timeout);
    int CapturePhoto(const char* device_id, char** buffer, int* length, int timeout);

  private:
    DeviceRegistry& registry_;
    Outbound& outbound_;
    const RunState& run_;
    const LogSlot& logger_;
};

#endif  // VIVAVEVADAZID_COMMANDS_COMMAND_FRAME_H
