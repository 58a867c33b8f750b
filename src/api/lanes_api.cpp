// Exported queries of the lanes and of the SDK's own state, and the bounds of
// its inbound queue.
#include "api/c_boundary.h"

using api_detail::callSdk;

namespace {

// Fills the caller's outputs with a buffer for DataFree, or leaves them cleared.
template <typename Member>
int handOver(Member member, char** json, int* length) {
    if (json == nullptr || length == nullptr) return SDK_ERR_INVALID_ARGUMENT;
    *json = nullptr;
    *length = 0;
    try {
        const std::string text = (SDKManager::getSDKManagerInstance()->*member)();
        *json = copyForCaller(text);
        *length = static_cast<int>(text.size());
        return SDK_OK;
    } catch (...) {
        return SDK_ERR_EXCEPTION;
    }
}

}  // namespace

extern "C" {

SDK_API int SDK_QueryLanes(char** json, int* length) {
    return handOver(&SDKManager::lanesText, json, length);
}

SDK_API int SDK_QueryState(char** json, int* length) {
    return handOver(&SDKManager::stateText, json, length);
}

SDK_API int SDK_SetInboundLimits(unsigned int link_messages, unsigned int link_bytes,
                                 unsigned int total_bytes) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::setInboundLimits, link_messages, link_bytes,
                   total_bytes);
}

}  // extern "C"
