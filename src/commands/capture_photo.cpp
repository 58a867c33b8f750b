// Photo capture: the one command whose answer reaches the application.
#include <cstring>
#include <string>

#include "commands/command_frame.h"
#include "commands/command_header.h"
#include "common/caller_buffer.h"
#include "common/json_input.h"
#include "common/sdk_log.h"

namespace {

constexpr DeviceCommand kCapturePhoto{
    "CapturePhoto", 1888, kClassSystem, kMsgTypePhoto, true, true, "请求抓拍图片CapturePhoto"};

/// The picture text of an answer: the string at data.name. Returns false when
/// the answer is not JSON or "name" is not a string; a missing "data" or "name"
/// gives an empty text.
bool readPictureName(const std::string& answer, std::string& name) {
    sdk_json::json doc;
    if (!sdk_json::tryParse(answer, doc)) return false;
    if (!doc.is_object()) return true;
    auto data = doc.find("data");
    if (data == doc.end() || !data->is_object()) return true;
    auto value = data->find("name");
    if (value == data->end()) return true;
    if (!value->is_string()) return false;
    name = value->get<std::string>();
    return true;
}

}  // namespace

int DeviceCommands::CapturePhoto(const char* device_id, char** buffer, int* length, int timeout) {
    std::string answer;
    // After admission both outputs are cleared before anything can fail, so
    // that no code leaves the caller a pointer it might pass to DataFree.
    int result = SendDeviceCommand(
        kCapturePhoto, device_id,
        [](int32_t) -> std::optional<std::string> { return std::string("{\"channel\":2}"); },
        answer, timeout,
        [buffer, length] {
            if (buffer == nullptr || length == nullptr) return SDK_ERR_INVALID_ARGUMENT;
            *buffer = nullptr;
            *length = 0;
            return SDK_OK;
        });
    if (answer.empty()) return result;
    try {
        std::string name;
        if (!readPictureName(answer, name)) return SDK_ERR_PHOTO_ANSWER;
        if (name.empty()) return result;
        *buffer = copyForCaller(name);
        *length = static_cast<int>(name.size());
        return result;
    } catch (...) {
        LOG_LINE_ERROR("[%s:%d:%s]请求抓拍图片CapturePhoto异常！");
        return SDK_ERR_EXCEPTION;
    }
}
