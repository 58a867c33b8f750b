// Exported LAN search and address changes.
#include <string>

#include "core/VIVavevadaZID.h"

extern "C" {

SDK_API int SearchAllDevice(void) {
    try {
        return SDKManager::getSDKManagerInstance()->searchAllDevice();
    } catch (...) {
        return SDK_ERR_EXCEPTION;
    }
}

SDK_API int ChangeMasterIp(const char* mac, const char* master_ip, int timeout) {
    // Both texts are required; a null one is refused before anything is sent.
    if (mac == nullptr || master_ip == nullptr) return SDK_ERR_EXCEPTION;
    try {
        return SDKManager::getSDKManagerInstance()->changeMasterIp(mac, master_ip, timeout);
    } catch (...) {
        return SDK_ERR_EXCEPTION;
    }
}

SDK_API int ChangeDeviceIp(const char* mac, const char* net_mask, const char* gateway_ip,
                           const char* device_ip, int timeout) {
    try {
        return SDKManager::getSDKManagerInstance()->changeDeviceIp(mac, net_mask, gateway_ip,
                                                                   device_ip, timeout);
    } catch (...) {
        return SDK_ERR_EXCEPTION;
    }
}

SDK_API int SetSubDevIpPool(const char* device_id, const char* net_address,
                            const char* net_mask_code, const char* ip_list, int timeout) {
    try {
        return SDKManager::getSDKManagerInstance()->SetSubDevIpPool(
            device_id, net_address, net_mask_code, ip_list, timeout);
    } catch (...) {
        return SDK_ERR_EXCEPTION;
    }
}

}  // extern "C"
