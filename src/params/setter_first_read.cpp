/*
 * Runs the course that setters share: one read to check that the device answers with JSON, then a
 * new admission, then runWriterFrame. The route from that admission is the one handed to the
 * frame.
 */
#include "params/setter_first_read.h"

#include <string>

#include "common/json_input.h"
#include "params/device_params.h"

namespace params {

int setterFirstRead(DeviceParams& params, const char* device_id) {
    constexpr int kFirstReadTimeout = 5;
    std::string answer;
    const int result = params.getDeviceParam(device_id, kFirstReadTimeout, answer);
    // The text decides before the code: a non-empty answer goes on to the JSON test whatever
    // result says.
    if (answer.empty()) return result == SDK_OK ? SDK_ERR_PARAM_EMPTY : result;
    sdk_json::json parsed;
    if (!sdk_json::tryParse(answer, parsed)) return SDK_ERR_PARAM_JSON;
    return SDK_OK;
}

int runSetter(const FrameContext& frame, const WriterProfile& profile, const WriterArgs& args,
              const char* device_id, int timeout) {
    try {
        DeviceRoute route;
        // An unknown device with time-out -1 gets its admission code, not the argument error.
        if (timeout < 0) {
            const int admitted = frame.commands.RunJudgement(device_id, route);
            return admitted != SDK_OK ? admitted : SDK_ERR_INVALID_ARGUMENT;
        }
        const int first = setterFirstRead(frame.params, device_id);
        if (first != SDK_OK) return first;
        // The first read can take seconds, so the route is fetched after it and is current when
        // the frame starts.
        const int admitted = frame.commands.RunJudgement(device_id, route);
        if (admitted != SDK_OK) return admitted;
        return runWriterFrame(frame, profile, args, device_id, route, timeout);
    } catch (...) {
        logWriterException(frame.log, profile, "");
        return SDK_ERR_EXCEPTION;
    }
}

}  // namespace params
