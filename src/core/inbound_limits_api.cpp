// Exported setter of the inbound queue's bounds.
#include "core/VIVavevadaZID.h"

extern "C" SDK_API int SDK_SetInboundLimits(unsigned int link_messages, unsigned int link_bytes,
                                            unsigned int total_bytes) {
    try {
        return SDKManager::getSDKManagerInstance()->setInboundLimits(link_messages, link_bytes,
                                                                     total_bytes);
    } catch (...) {
        // An exception from either call ends here as an error code, because a C caller cannot
        // handle one that unwinds out of this function.
        return SDK_ERR_EXCEPTION;
    }
}
