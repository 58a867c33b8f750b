#include "params/param_read_export.h"

#include <cstring>
#include <string>

#include "core/VIVavevadaZID.h"
#include "core/json_input.h"

namespace params {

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

int readParamDocument(SDKManager& sdk, const char* device_id, char** document, int* length,
                      int timeout) {
    std::string ip;
    const int admitted = sdk.RunJudgement(device_id, ip);
    if (admitted != SDK_OK) return admitted;
    if (document == nullptr || length == nullptr) return SDK_ERR_INVALID_ARGUMENT;
    // Cleared before anything can fail, so that no code leaves the caller a
    // pointer it might pass to DataFree.
    *document = nullptr;
    *length = 0;
    std::string answer;
    const int result = sdk.getDeviceParam(device_id, timeout, answer);
    if (result != SDK_OK) return result;
    if (answer.empty()) return SDK_ERR_PARAM_EMPTY;
    sdk_json::json parsed;
    if (!sdk_json::tryParse(answer, parsed)) return SDK_ERR_PARAM_JSON;
    std::string text;
    if (!documentText(parsed, text)) return SDK_ERR_EXCEPTION;
    char* buffer = new char[text.size() + 1]();
    std::memcpy(buffer, text.data(), text.size());
    *length = static_cast<int>(text.size());
    *document = buffer;
    return SDK_OK;
}

}  // namespace params
