// SetNoPlateUrl: the QR-code URL ("syscfgSingle"."qrcode") and, where the
// device already has "enableNoPlate", the no-plate mode and scan time.
#include "params/device_params.h"
#include "params/param_document.h"
#include "params/setter_first_read.h"
#include "params/writer_frame.h"

namespace {

using params::json;

void putQrCode(json& single, params::StepContext& ctx) {
    single["qrcode"] = std::string(ctx.args.url);
}

// Only modes 1 and 4 carry a scan time; any other mode is written as 2.
void putNoPlateMode(json& all, params::StepContext& ctx) {
    const int mode = ctx.args.no_plate_mode;
    if (mode == 1 || mode == 4) {
        all["enableNoPlate"] = mode;
        all["noPlateScanTime"] = ctx.args.scan_time;
    } else {
        all["enableNoPlate"] = 2;
    }
}

const params::WriterProfile kNoPlateWriter{
    "设置无牌车",
    SDK_ERR_PARAM_EMPTY,
    params::eventRange(params::Event::kReadFailed, params::Event::kNoData) |
        params::eventRange(params::Event::kNoAll, params::Event::kNoBox),
    nullptr,
    "设置无牌车异常！",
    false,
    nullptr,
    params::defaultVolumeSet,
    putQrCode,
    putNoPlateMode,
    nullptr,
};

}  // namespace

int DeviceParams::SetNoPlateUrl(const char* device_id, const char* url, int mode, int scan_time,
                                int timeout) {
    // Admission comes before the argument check, and both before the first read.
    DeviceRoute route;
    const int admitted = commands_.RunJudgement(device_id, route);
    if (admitted != SDK_OK) return admitted;
    if (url == nullptr) return SDK_ERR_INVALID_ARGUMENT;
    params::WriterArgs args;
    args.url = url;
    args.no_plate_mode = mode;
    args.scan_time = scan_time;
    return params::runSetter(frame(), kNoPlateWriter, args, device_id, timeout);
}
