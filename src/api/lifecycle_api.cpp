// Exported lifecycle functions and the callback setters.
#include "api/c_boundary.h"

using api_detail::callSdk;
using api_detail::callSdkVoid;

extern "C" {

// The six callbacks after `discovery` share one type, so the compiler does not notice a swapped
// pair; their order must match SDKManager::Init.
SDK_API int SDK_Init(SDK_TextCallback discovery, SDK_DeviceTextCallback auth,
                     SDK_DeviceTextCallback status, SDK_DeviceTextCallback in_record,
                     SDK_DeviceTextCallback out_record, SDK_DeviceTextCallback charge,
                     SDK_DeviceTextCallback bus_event, bool enable_udp) {
    return callSdk(SDK_ERR_INIT_EXCEPTION, &SDKManager::Init, discovery, auth, status, in_record,
                   out_record, charge, bus_event, enable_udp);
}

// A shutdown that fails inside the SDK has not shut the link library down.
SDK_API int SDK_Exit(void) {
    return callSdk(SDK_ERR_LINK_EXIT, &SDKManager::Exit);
}

// Needs no SDKManager, so it can be called before SDK_Init.
SDK_API const char* SDK_GetVersion(void) {
    return SDK_VERSION_TEXT;
}

SDK_API void SetConnectionNotifyCallback(SDK_ConnectionCallback callback) {
    callSdkVoid(&SDKManager::setConNotifyCallback, callback);
}

SDK_API void SetDevFoundCallback(SDK_DeviceFoundCallback callback) {
    callSdkVoid(&SDKManager::setDevFoundCallback, callback);
}

// Buffers from SDK_QueryLanes and SDK_QueryState come back through here. It takes the address of
// the caller's pointer, not the pointer itself.
SDK_API void DataFree(char** buffer) {
    callSdkVoid(&SDKManager::DataFree, buffer);
}

// Whatever the member throws is reported as a bad argument, not as SDK_ERR_EXCEPTION.
SDK_API int SetToolAllowedPeers(const char* peers) {
    return callSdk(SDK_ERR_INVALID_ARGUMENT, &SDKManager::setToolAllowedPeers, peers);
}

}  // extern "C"
