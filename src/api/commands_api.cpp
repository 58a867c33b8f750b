// Exported device commands and photo capture.
#include "core/VIVavevadaZID.h"

namespace {

/// Runs a command member; an exception that escapes it becomes 15.
template <typename Member, typename... Args>
int forward(Member member, Args... args) noexcept {
    try {
        return (SDKManager::getSDKManagerInstance()->*member)(args...);
    } catch (...) {
        return SDK_ERR_EXCEPTION;
    }
}

}  // namespace

extern "C" {

SDK_API int setRemainCarportInfo(const char* device_id, int count, int timeout) {
    return forward(&SDKManager::setRemainCarportInfo, device_id, count, timeout);
}

SDK_API int SendAuthResult(const char* device_id, const char* json, int timeout) {
    return forward(&SDKManager::SendAuthResult, device_id, json, timeout);
}

SDK_API int CapturePhoto(const char* device_id, char** buffer, int* length, int timeout) {
    return forward(&SDKManager::CapturePhoto, device_id, buffer, length, timeout);
}

SDK_API int RemoteOperateGateOpen(const char* device_id, int timeout) {
    return forward(&SDKManager::RemoteOperateGateOpen, device_id, timeout);
}

SDK_API int RemoteOperateGateClose(const char* device_id, int timeout) {
    return forward(&SDKManager::RemoteOperateGateClose, device_id, timeout);
}

SDK_API int DisplayAndSoundControl(const char* device_id, const char* json, int timeout) {
    return forward(&SDKManager::DisplayAndSoundControl, device_id, json, timeout);
}

SDK_API int DeviceRestart(const char* device_id, int timeout) {
    return forward(&SDKManager::DeviceRestart, device_id, timeout);
}

SDK_API int SynchronizeTime(const char* device_id, int timeout) {
    return forward(&SDKManager::SynchronizeTime, device_id, timeout);
}

SDK_API int SetHttpParam(const char* device_id, const char* url, int timeout) {
    return forward(&SDKManager::SetHttpParam, device_id, url, timeout);
}

SDK_API int RequestPayInfo(const char* device_id, const char* json, int timeout) {
    return forward(&SDKManager::RequestPayInfo, device_id, json, timeout);
}

SDK_API int RequestTicketInfo(const char* device_id, const char* json, int timeout) {
    return forward(&SDKManager::RequestTicketInfo, device_id, json, timeout);
}

SDK_API int CancelBusEvent(const char* device_id, const char* json, int timeout) {
    return forward(&SDKManager::CancelBusEvent, device_id, json, timeout);
}

}  // extern "C"
