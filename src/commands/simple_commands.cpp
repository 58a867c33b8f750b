// The device commands with a fixed template body or the application's own text.
#include <string>

#include "commands/command_frame.h"
#include "commands/command_header.h"
#include "common/json_text.h"
#include "common/local_time.h"

namespace {

// Codes and log lines of each command: name, cmd, class, type, whether a
// refused admission is logged, whether the result is logged, exception label.
// clang-format off
constexpr DeviceCommand kRemainCarport{"setRemainCarportInfo",   2099, kClassBusiness, kMsgTypeControl, true,  true,  "设置剩余车位数setRemainCarportInfo"};
constexpr DeviceCommand kAuthResult{"SendAuthResult",            2176, kClassBusiness, kMsgTypeControl, true,  true,  "鉴权通知SendAuthResult"};
// Opening and closing share code 1909, class and type, so the device can tell them apart only by
// the "command" value in the body, 1 or 2 from gateBody.
constexpr DeviceCommand kGateOpen{"RemoteOperateGateOpen",       1909, kClassSystem,   kMsgTypeControl, true,  true,  "远程遥控开闸RemoteOperateGateOpen"};
constexpr DeviceCommand kGateClose{"RemoteOperateGateClose",     1909, kClassSystem,   kMsgTypeControl, true,  true,  "远程遥控关闸RemoteOperateGateClose"};
constexpr DeviceCommand kDisplaySound{"DisplayAndSoundControl",  2108, kClassBusiness, kMsgTypeControl, true,  true,  "语音文字控制DisplayAndSoundControl"};
constexpr DeviceCommand kRestart{"DeviceRestart",                1813, kClassSystem,   kMsgTypeControl, true,  true,  "设备重启DeviceRestart"};
// With log_admission false, a call refused by RunJudgement returns its code without a log line;
// the result of a sent command is still logged.
constexpr DeviceCommand kSyncTime{"SynchronizeTime",             1827, kClassSystem,   kMsgTypeControl, false, true,  "同步时间SynchronizeTime"};
constexpr DeviceCommand kHttpParam{"SetHttpParam",               1843, kClassSystem,   kMsgTypeControl, false, true,  "设置HTTP图片服务器地址SetHttpParam"};
// This entry and the next two log neither result nor exception. The null label only silences the
// line: SendDeviceCommand still returns SDK_ERR_EXCEPTION.
constexpr DeviceCommand kPayInfo{"RequestPayInfo",               2100, kClassBusiness, kMsgTypeControl, true,  false, nullptr};
constexpr DeviceCommand kCancelEvent{"CancelBusEvent",           2174, kClassBusiness, kMsgTypeControl, true,  false, nullptr};
constexpr DeviceCommand kTicketInfo{"RequestTicketInfo",         2173, kClassBusiness, kMsgTypeControl, true,  false, nullptr};
// clang-format on

/// The application's text, sent byte for byte; a null text sends an empty body.
CommandBody passThrough(const char* json) {
    // Captures the pointer, not the text. That holds because SendDeviceCommand calls the body
    // before it returns, while the application's string is still there; do not keep this function
    // object for later use.
    return [json](int32_t) -> std::optional<std::string> {
        // Null and "" stay distinct up to the exchange: nullopt becomes a null body pointer, while
        // "" becomes a pointer to a zero-length text.
        if (json == nullptr) return std::nullopt;
        return std::string(json);
    };
}

/// {"deviceId":<id>,"from":1,"operateMode":1,"command":<command>}
CommandBody gateBody(int command) {
    // The id arrives as a signed 32-bit number, so one above 2147483647 is written negative: the
    // text "3000000000" appears in the body as -1294967296, though the header holds the same 32
    // bits.
    return [command](int32_t device_id) -> std::optional<std::string> {
        return "{\"deviceId\":" + std::to_string(device_id) +
               ",\"from\":1,\"operateMode\":1,\"command\":" + std::to_string(command) + "}";
    };
}

}  // namespace

// No check is passed to the frame, so any count, zero and negatives included, goes out as given:
// 12 gives {"count":12}.
int DeviceCommands::setRemainCarportInfo(const char* device_id, int count, int timeout) {
    // The frame needs somewhere to put the device's answer, but the text is dropped on return; the
    // caller gets only the result code. The other commands here do the same.
    std::string answer;
    return SendDeviceCommand(
        kRemainCarport, device_id,
        [count](int32_t) -> std::optional<std::string> {
            return "{\"count\":" + std::to_string(count) + "}";
        },
        answer, timeout);
}

int DeviceCommands::SendAuthResult(const char* device_id, const char* json, int timeout) {
    std::string answer;
    // The text is not parsed or checked as JSON on the way; its form is up to the application.
    return SendDeviceCommand(kAuthResult, device_id, passThrough(json), answer, timeout);
}

int DeviceCommands::RemoteOperateGateOpen(const char* device_id, int timeout) {
    std::string answer;
    return SendDeviceCommand(kGateOpen, device_id, gateBody(1), answer, timeout);
}

int DeviceCommands::RemoteOperateGateClose(const char* device_id, int timeout) {
    std::string answer;
    return SendDeviceCommand(kGateClose, device_id, gateBody(2), answer, timeout);
}

int DeviceCommands::DisplayAndSoundControl(const char* device_id, const char* json, int timeout) {
    std::string answer;
    return SendDeviceCommand(kDisplaySound, device_id, passThrough(json), answer, timeout);
}

int DeviceCommands::DeviceRestart(const char* device_id, int timeout) {
    std::string answer;
    return SendDeviceCommand(
        kRestart, device_id,
        [](int32_t id) -> std::optional<std::string> {
            // Uses the id handed in by the frame rather than converting device_id again, so the
            // body and the header cannot disagree.
            return "{\"deviceId\":" + std::to_string(id) + "}";
        },
        answer, timeout);
}

int DeviceCommands::SynchronizeTime(const char* device_id, int timeout) {
    std::string answer;
    // The clock is read while the body is formed, after admission.
    return SendDeviceCommand(
        kSyncTime, device_id,
        [](int32_t id) -> std::optional<std::string> {
            // The time text is placed between quotes without escaping, so localTimeText must not
            // return a quote, backslash or control character, or the body stops being valid JSON.
            return "{\"deviceId\":" + std::to_string(id) + ",\"time\":{\"time\":\"" +
                   localTimeText() + "\"}}";
        },
        answer, timeout);
}

int DeviceCommands::SetHttpParam(const char* device_id, const char* url, int timeout) {
    std::string answer;
    // The URL is escaped so that the body stays valid JSON whatever it holds,
    // and the body grows with it: no length limit.
    return SendDeviceCommand(
        kHttpParam, device_id,
        [url](int32_t) -> std::optional<std::string> {
            std::string body = "{\"uploadServerUrl\":\"";
            // url cannot be null here: the check passed as the last argument runs before the body
            // is formed and returns SDK_ERR_INVALID_ARGUMENT. Without it, a null pointer would be
            // turned into a string_view, which is undefined.
            sdk_json::appendEscaped(body, url);
            // Only the upload address comes from the caller; the rest of the body is fixed text.
            body +=
                "\",\"downloadServerUrl\":\"\",\"userName\":\"\",\"password\":\"\","
                "\"photoDir\":\"\",\"logDir\":\"\",\"updateDir\":\"\",\"adFileDir\":\"\"}";
            return body;
        },
        answer, timeout, [url] { return url != nullptr ? SDK_OK : SDK_ERR_INVALID_ARGUMENT; });
}

int DeviceCommands::RequestPayInfo(const char* device_id, const char* json, int timeout) {
    std::string answer;
    // Whatever the device answers to this request is discarded with the local string, so a zero
    // result tells how the exchange went and nothing of the answer's content.
    return SendDeviceCommand(kPayInfo, device_id, passThrough(json), answer, timeout);
}

int DeviceCommands::CancelBusEvent(const char* device_id, const char* json, int timeout) {
    std::string answer;
    return SendDeviceCommand(kCancelEvent, device_id, passThrough(json), answer, timeout);
}

int DeviceCommands::RequestTicketInfo(const char* device_id, const char* json, int timeout) {
    std::string answer;
    return SendDeviceCommand(kTicketInfo, device_id, passThrough(json), answer, timeout);
}
