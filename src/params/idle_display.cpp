// ControllEmptyDisplayData: the idle display content, stored as
// "syscfgSingle"."emptyDisplayData" of the parameter document.
#include <exception>

#include "common/json_input.h"
#include "params/device_params.h"
#include "params/param_document.h"
#include "params/param_log.h"
#include "params/writer_frame.h"

namespace {

using params::json;

void putIdleDisplay(json& single, params::StepContext& ctx) {
    // Must be read before the assignment, because indexing creates the member and the test would
    // then always be true.
    const bool had = single.contains("emptyDisplayData");
    single["emptyDisplayData"] = *ctx.args.display_content;
    if (!had) {
        PARAM_LOG_INFO(ctx.log,
                       "[%s:%d:%s]%s->读取设备参数返回值没有emptyDisplayData字段：%s增加字段",
                       ctx.profile.label, ctx.answer.c_str());
    }
}

// The step slots take functions of one signature, so two swapped entries would still compile. A
// null first or last step is skipped, but the volume step and the enableNoPlate step are called
// without a null test and must be set.
const params::WriterProfile kIdleDisplayWriter{
    "空闲显示设置",
    SDK_ERR_DISPLAY_EMPTY,
    params::eventRange(params::Event::kReadFailed, params::Event::kNoOpenModel),
    "ControllEmptyDisplayData -> ",
    "空闲显示设置异常：",
    true,
    putIdleDisplay,
    params::defaultVolumeSet,
    nullptr,
    params::forceEnableNoPlateFlag,
    nullptr,
};

}  // namespace

// Unlike the other writers this one does not go through runSetter, so no extra read comes first.
// Faulty JSON is reported only for an admitted device and a time-out that is not negative.
int DeviceParams::ControllEmptyDisplayData(const char* device_id, const char* json_text,
                                           int timeout) {
    const LogBaseImpl* log = logger_.load();
    try {
        DeviceRoute route;
        const int admitted = commands_.RunJudgement(device_id, route);
        if (admitted != SDK_OK) return admitted;
        if (timeout < 0) return SDK_ERR_INVALID_ARGUMENT;
        json content;
        if (json_text == nullptr || !sdk_json::tryParse(json_text, content)) {
            return SDK_ERR_DISPLAY_JSON;
        }
        params::WriterArgs args;
        // Only a pointer is stored, so content has to live until runWriterFrame returns.
        args.display_content = &content;
        return params::runWriterFrame(frame(), kIdleDisplayWriter, args, device_id, route, timeout);
    } catch (const std::exception& e) {
        params::logWriterException(log, kIdleDisplayWriter, e.what());
        return SDK_ERR_EXCEPTION;
    }
}
