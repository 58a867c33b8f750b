// Exported LAN search and address changes.
#include "api/c_boundary.h"

using api_detail::callSdk;

extern "C" {

// There is no output parameter, so the returned int is all that the caller gets from this call
// directly.
SDK_API int SearchAllDevice(void) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::searchAllDevice);
}

SDK_API int ChangeMasterIp(const char* mac, const char* master_ip, int timeout) {
    // Both texts are required; a null one is refused before anything is sent.
    if (mac == nullptr || master_ip == nullptr) {
        // isInitialised comes back as an int through callSdk. If the query itself throws, the
        // condition tests SDK_ERR_EXCEPTION, and a non-zero value there selects the first branch.
        return callSdk(SDK_ERR_EXCEPTION, &SDKManager::isInitialised) ? SDK_ERR_EXCEPTION
                                                                      : SDK_ERR_NOT_INITIALISED;
    }
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::changeMasterIp, mac, master_ip, timeout);
}

// All four texts have the same type, so a swapped pair would still compile; mask and gateway come
// before the new address.
SDK_API int ChangeDeviceIp(const char* mac, const char* net_mask, const char* gateway_ip,
                           const char* device_ip, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::changeDeviceIp, mac, net_mask, gateway_ip,
                   device_ip, timeout);
}

// The target is named by device id here, where the two functions above take a MAC.
SDK_API int SetSubDevIpPool(const char* device_id, const char* net_address,
                            const char* net_mask_code, const char* ip_list, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::SetSubDevIpPool, device_id, net_address,
                   net_mask_code, ip_list, timeout);
}

}  // extern "C"
