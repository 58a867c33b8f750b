// SetIOType: the lane type, stored as "syscfgAll"."citycardType".
#include "common/sdk_log.h"
#include "params/device_params.h"
#include "params/param_document.h"
#include "params/param_log.h"
#include "params/setter_first_read.h"
#include "params/writer_frame.h"

namespace {

using params::json;

// Runs as the last step of rewriteAll, so even the first log line shows withholdMode and the
// defaults already set. The lane type is written whether or not the member was there.
void putLaneType(json& all, params::StepContext& ctx) {
    PARAM_LOG_INFO(ctx.log, "[%s:%d:%s]%s->修改前syscfgAll：%s", ctx.profile.label,
                   params::sectionText(all).c_str());
    all["citycardType"] = ctx.args.io_type;
    PARAM_LOG_INFO(ctx.log, "[%s:%d:%s]%s->修改后syscfgAll：%s", ctx.profile.label,
                   params::sectionText(all).c_str());
}

// Only events in one of the two joined ranges are logged by the shared steps, which ask the
// profile before each such line.
const params::WriterProfile kLaneTypeWriter{
    "设置出入口类型",
    SDK_ERR_PARAM_EMPTY,
    params::eventRange(params::Event::kReadFailed, params::Event::kNoTriggerTime) |
        params::eventRange(params::Event::kNoBrightLamp, params::Event::kNoVolume),
    "SetIOType -> ",
    "设置出入口类型SetIOType异常！",
    false,
    nullptr,
    params::defaultVolumeSet,
    nullptr,
    params::forceEnableNoPlateFlag,
    putLaneType,
};

}  // namespace

int DeviceParams::SetIOType(const char* device_id, int io_type, int timeout) {
    // A value out of range is replaced, not refused: -1 and 3 both become 1. This happens before
    // admission, so the line is logged even for an unknown device.
    if (io_type < 0 || io_type > 2) {
        io_type = 1;
        LOG_LINE_INFO("[%s:%d:%s]出入口类型不在0~2范围内，置默认值1");
    }
    params::WriterArgs args;
    args.io_type = io_type;
    return params::runSetter(frame(), kLaneTypeWriter, args, device_id, timeout);
}
