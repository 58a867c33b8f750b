#include "params/setter_first_read.h"

#include <string>

#include "core/VIVavevadaZID.h"
#include "core/json_input.h"

namespace params {

int setterFirstRead(SDKManager& sdk, const char* device_id) {
    constexpr int kFirstReadTimeout = 5;
    std::string answer;
    const int result = sdk.getDeviceParam(device_id, kFirstReadTimeout, answer);
    if (answer.empty()) return result == SDK_OK ? SDK_ERR_PARAM_EMPTY : result;
    sdk_json::json parsed;
    if (!sdk_json::tryParse(answer, parsed)) return SDK_ERR_PARAM_JSON;
    return SDK_OK;
}

int runSetter(const FrameContext& frame, const WriterProfile& profile, const WriterArgs& args,
              const char* device_id, int timeout) {
    try {
        const int first = setterFirstRead(frame.sdk, device_id);
        if (first != SDK_OK) return first;
        std::string ip;
        const int admitted = frame.sdk.RunJudgement(device_id, ip);
        if (admitted != SDK_OK) return admitted;
        return runWriterFrame(frame, profile, args, device_id, ip, timeout);
    } catch (...) {
        logWriterException(frame.log, profile, "");
        return SDK_ERR_EXCEPTION;
    }
}

}  // namespace params
