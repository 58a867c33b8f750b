// Exported lifecycle functions and the callback setters.
#include "core/VIVavevadaZID.h"

extern "C" {

SDK_API int SDK_Init(SDK_TextCallback discovery, SDK_DeviceTextCallback auth,
                     SDK_DeviceTextCallback status, SDK_DeviceTextCallback in_record,
                     SDK_DeviceTextCallback out_record, SDK_DeviceTextCallback charge,
                     SDK_DeviceTextCallback bus_event, bool enable_udp) {
    try {
        return SDKManager::getSDKManagerInstance()->Init(discovery, auth, status, in_record,
                                                         out_record, charge, bus_event,
                                                         enable_udp);
    } catch (...) {
        return SDK_ERR_INIT_EXCEPTION;
    }
}

SDK_API int SDK_Exit(void) { return SDKManager::getSDKManagerInstance()->Exit(); }

SDK_API const char* SDK_GetVersion(void) { return SDK_VERSION_TEXT; }

SDK_API void SetConnectionNotifyCallback(SDK_ConnectionCallback callback) {
    SDKManager::getSDKManagerInstance()->setConNotifyCallback(callback);
}

SDK_API void SetDevFoundCallback(SDK_DeviceFoundCallback callback) {
    SDKManager::getSDKManagerInstance()->setDevFoundCallback(callback);
}

SDK_API void DataFree(char** buffer) { SDKManager::getSDKManagerInstance()->DataFree(buffer); }

SDK_API int SetToolAllowedPeers(const char* peers) {
    try {
        return SDKManager::getSDKManagerInstance()->setToolAllowedPeers(peers);
    } catch (...) {
        return SDK_ERR_INVALID_ARGUMENT;
    }
}

}  // extern "C"
