// Exported parameter writers: idle display, volume, lane type, no-plate settings.
#include "api/c_boundary.h"

using api_detail::callSdk;

extern "C" {

// Being extern "C", the exported name carries no parameter types, so a changed parameter list
// would still link with callers built against the old one.
SDK_API int ControllEmptyDisplayData(const char* device_id, const char* json, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::ControllEmptyDisplayData, device_id, json,
                   timeout);
}

SDK_API int SetDeviceVolume(const char* device_id, int volume, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::SetDeviceVolume, device_id, volume, timeout);
}

SDK_API int SetIOType(const char* device_id, int io_type, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::SetIOType, device_id, io_type, timeout);
}

SDK_API int SetNoPlateUrl(const char* device_id, const char* url, int mode, int scan_time,
                          int timeout) {
    // mode, scan_time and timeout are all int, so the compiler would not notice two of them
    // swapped; keep the order of the SDKManager method.
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::SetNoPlateUrl, device_id, url, mode, scan_time,
                   timeout);
}

}  // extern "C"
