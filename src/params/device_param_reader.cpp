// Reading a device's parameter document.
#include "commands/command_header.h"
#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "params/writer_frame.h"

int SDKManager::getDeviceParam(const char* device_id, int timeout, std::string& answer) {
    try {
        std::string ip;
        const int admitted = RunJudgement(device_id, ip);
        if (admitted != SDK_OK) return admitted;
        const ZIRU_HEAD_Para head =
            makeDeviceCommandHead(params::kReadParamCmd, params::kParamMsgClass, kMsgTypeQuery,
                                  dev_type_, device_id, getSessionId());
        const int result = SDKSendCommon(ip.c_str(), kCommandPort, head, "", answer, timeout);
        SDK_LOG_DEBUG("[%s:%d:%s]getDeviceParam -> SDKSendCommon -> return_value:%u",
                      static_cast<unsigned>(result));
        return result;
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]获取控制机参数getDeviceParam异常！");
        return SDK_ERR_EXCEPTION;
    }
}
