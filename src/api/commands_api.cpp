// Exported device commands and photo capture.
#include "api/c_boundary.h"

using api_detail::callSdk;

extern "C" {

// The member's own result code passes through unchanged; SDK_ERR_EXCEPTION appears here when
// something was thrown, including while the instance was being obtained. The same holds for the
// other commands below.
SDK_API int setRemainCarportInfo(const char* device_id, int count, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::setRemainCarportInfo, device_id, count, timeout);
}

// callSdk copies the pointers, not the texts behind them, so both strings must stay valid until
// the call returns.
SDK_API int SendAuthResult(const char* device_id, const char* json, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::SendAuthResult, device_id, json, timeout);
}

// Neither output is set or cleared here. After SDK_ERR_EXCEPTION, `*buffer` and `*length` hold
// whatever the member had left in them, so callers should initialise both beforehand.
SDK_API int CapturePhoto(const char* device_id, char** buffer, int* length, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::CapturePhoto, device_id, buffer, length,
                   timeout);
}

SDK_API int RemoteOperateGateOpen(const char* device_id, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::RemoteOperateGateOpen, device_id, timeout);
}

SDK_API int RemoteOperateGateClose(const char* device_id, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::RemoteOperateGateClose, device_id, timeout);
}

// The JSON is not parsed at this layer; a complaint about its content can only come from the
// member.
SDK_API int DisplayAndSoundControl(const char* device_id, const char* json, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::DisplayAndSoundControl, device_id, json,
                   timeout);
}

SDK_API int DeviceRestart(const char* device_id, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::DeviceRestart, device_id, timeout);
}

// The caller passes no clock value, only the time-out.
SDK_API int SynchronizeTime(const char* device_id, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::SynchronizeTime, device_id, timeout);
}

SDK_API int SetHttpParam(const char* device_id, const char* url, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::SetHttpParam, device_id, url, timeout);
}

SDK_API int RequestPayInfo(const char* device_id, const char* json, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::RequestPayInfo, device_id, json, timeout);
}

SDK_API int RequestTicketInfo(const char* device_id, const char* json, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::RequestTicketInfo, device_id, json, timeout);
}

// Naming the member without a cast works only while it has a single overload; a second one would
// leave the template argument of callSdk undeducible.
SDK_API int CancelBusEvent(const char* device_id, const char* json, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::CancelBusEvent, device_id, json, timeout);
}

}  // extern "C"
