// Reading a device's parameter document.
#include "commands/command_header.h"
#include "common/sdk_log.h"
#include "params/device_params.h"
#include "params/writer_frame.h"

// The logger is loaded once here, so everything that logs through this context uses the same one.
params::FrameContext DeviceParams::frame() {
    return params::FrameContext{*this, commands_, logger_.load()};
}

// Admission fills the route that exchange sends on, and a refusal leaves answer untouched. The
// query has an empty body. The code from exchange is returned unchanged, so callers such as
// setterFirstRead check both code and text; exceptions do not leave this method.
int DeviceParams::getDeviceParam(const char* device_id, int timeout, std::string& answer) {
    try {
        DeviceRoute route;
        const int admitted = commands_.RunJudgement(device_id, route);
        if (admitted != SDK_OK) return admitted;
        const ZIRU_HEAD_Para head =
            makeDeviceCommandHead(params::kReadParamCmd, params::kParamMsgClass, kMsgTypeQuery,
                                  commands_.devType(), device_id, commands_.getSessionId());
        const int result = commands_.exchange(device_id, route, head, "", answer, timeout);
        LOG_LINE_DEBUG("[%s:%d:%s]getDeviceParam -> SDKSendCommon -> return_value:%u",
                       static_cast<unsigned>(result));
        return result;
    } catch (...) {
        LOG_LINE_ERROR("[%s:%d:%s]获取控制机参数getDeviceParam异常！");
        return SDK_ERR_EXCEPTION;
    }
}
