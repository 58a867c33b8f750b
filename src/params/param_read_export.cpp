// The parameter document handed to the application (GetDeviceParam).
#include <string>

#include "common/caller_buffer.h"
#include "common/json_input.h"
#include "params/device_params.h"

namespace {

/// The answer's "data" member as compact text; false when there is none.
bool documentText(const sdk_json::json& answer, std::string& text) {
    if (!answer.is_object()) return false;
    const auto data = answer.find("data");
    if (data == answer.end()) return false;
    text = data->dump();
    return true;
}

}  // namespace

int DeviceParams::readParamDocument(const char* device_id, char** document, int* length,
                                    int timeout) {
    DeviceRoute route;
    const int admitted = commands_.RunJudgement(device_id, route);
    if (admitted != SDK_OK) return admitted;
    if (document == nullptr || length == nullptr) return SDK_ERR_INVALID_ARGUMENT;
    // Cleared before anything can fail, so that no code leaves the caller a
    // pointer it might pass to DataFree.
    *document = nullptr;
    *length = 0;
    if (timeout < 0) return SDK_ERR_INVALID_ARGUMENT;
    std::string answer;
    const int result = getDeviceParam(device_id, timeout, answer);
    if (result != SDK_OK) return result;
    if (answer.empty()) return SDK_ERR_PARAM_EMPTY;
    sdk_json::json parsed;
    if (!sdk_json::tryParse(answer, parsed)) return SDK_ERR_PARAM_JSON;
    std::string text;
    if (!documentText(parsed, text)) return SDK_ERR_EXCEPTION;
    *document = copyForCaller(text);
    *length = static_cast<int>(text.size());
    return SDK_OK;
}
