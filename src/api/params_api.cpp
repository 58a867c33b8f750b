// Exported parameter writers: idle display, volume, lane type, no-plate settings.
#include "core/VIVavevadaZID.h"

extern "C" {

SDK_API int ControllEmptyDisplayData(const char* device_id, const char* json, int timeout) {
    try {
        return SDKManager::getSDKManagerInstance()->ControllEmptyDisplayData(device_id, json,
                                                                             timeout);
    } catch (...) {
        return SDK_ERR_EXCEPTION;
    }
}

SDK_API int SetDeviceVolume(const char* device_id, int volume, int timeout) {
    try {
        return SDKManager::getSDKManagerInstance()->SetDeviceVolume(device_id, volume, timeout);
    } catch (...) {
        return SDK_ERR_EXCEPTION;
    }
}

SDK_API int SetIOType(const char* device_id, int io_type, int timeout) {
    try {
        return SDKManager::getSDKManagerInstance()->SetIOType(device_id, io_type, timeout);
    } catch (...) {
        return SDK_ERR_EXCEPTION;
    }
}

SDK_API int SetNoPlateUrl(const char* device_id, const char* url, int mode, int scan_time,
                          int timeout) {
    try {
        return SDKManager::getSDKManagerInstance()->SetNoPlateUrl(device_id, url, mode, scan_time,
                                                                  timeout);
    } catch (...) {
        return SDK_ERR_EXCEPTION;
    }
}

}  // extern "C"
