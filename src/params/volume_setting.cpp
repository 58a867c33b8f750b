// SetDeviceVolume: the volume, stored as the single period entry of
// "syscfgSingle"."volumeSet".
#include "common/sdk_log.h"
#include "params/device_params.h"
#include "params/param_document.h"
#include "params/param_log.h"
#include "params/setter_first_read.h"
#include "params/writer_frame.h"

namespace {

using params::json;

// Replaces the periods of "volumeSet" with one default entry holding the
// volume, whether the member was there or not; its other members stay.
void putVolume(json& single, params::StepContext& ctx) {
    PARAM_LOG_INFO(ctx.log, "[%s:%d:%s]%s->修改前syscfgSingle：%s", ctx.profile.label,
                   params::sectionText(single).c_str());
    ctx.entry["operateValue"] = ctx.args.volume;
    json periods = json::array();
    periods.push_back(ctx.entry);
    single["volumeSet"]["periodWorks"] = std::move(periods);
    PARAM_LOG_INFO(ctx.log, "[%s:%d:%s]%s->修改后syscfgSingle：%s", ctx.profile.label,
                   params::sectionText(single).c_str());
}

const params::WriterProfile kVolumeWriter{
    "设置设备音量",
    SDK_ERR_PARAM_EMPTY,
    params::eventRange(params::Event::kReadFailed, params::Event::kNoTriggerTime) |
        params::eventRange(params::Event::kNoBrightLamp, params::Event::kNoLcdBright),
    "",
    "设置设备音量SetDeviceVolume异常！",
    false,
    nullptr,
    putVolume,
    nullptr,
    params::forceEnableNoPlateFlag,
    nullptr,
};

}  // namespace

int DeviceParams::SetDeviceVolume(const char* device_id, int volume, int timeout) {
    if (volume < 1 || volume > 9) {
        volume = 5;
        LOG_LINE_INFO("[%s:%d:%s]设置音量不在1~9范围内，置默认值5");
    }
    params::WriterArgs args;
    args.volume = volume;
    return params::runSetter(frame(), kVolumeWriter, args, device_id, timeout);
}
