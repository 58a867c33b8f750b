// Exported queries of the lanes and of the SDK's own state.
#include "core/VIVavevadaZID.h"
#include "discovery/found_devices.h"
#include "link/msg_issue.h"
#include "messages/lane_report.h"

namespace {

int handOver(const std::string& text, char** json, int* length) {
    *json = copyForCaller(text);
    *length = static_cast<int>(text.size());
    return SDK_OK;
}

SdkState currentState(SDKManager& sdk) {
    SdkState state;
    state.inbound_queue = CMsgIssue::getMsgIssueInstance()->size();
    state.commands_in_flight = sdk.pendingRequests().size();
    ZIRU_Counters counters{};
    if (ziRU_GetCounters(&counters) == ZIRU_TRUE) {
        state.links_open = counters.links_open;
        state.links_refused = counters.links_refused;
        state.protocol_violations = counters.protocol_violations;
        state.frames_timed_out = counters.frames_timed_out;
        state.datagrams_dropped = counters.datagrams_dropped;
    }
    state.address_conflicts = foundDevices().conflicts().size();
    return state;
}

}  // namespace

extern "C" {

SDK_API int SDK_QueryLanes(char** json, int* length) {
    if (json == nullptr || length == nullptr) return SDK_ERR_INVALID_ARGUMENT;
    *json = nullptr;
    *length = 0;
    try {
        return handOver(lanesJson(SDKManager::getSDKManagerInstance()->registry().lanes(),
                                  foundDevices().conflicts()),
                        json, length);
    } catch (...) {
        return SDK_ERR_EXCEPTION;
    }
}

SDK_API int SDK_QueryState(char** json, int* length) {
    if (json == nullptr || length == nullptr) return SDK_ERR_INVALID_ARGUMENT;
    *json = nullptr;
    *length = 0;
    try {
        return handOver(stateJson(currentState(*SDKManager::getSDKManagerInstance())), json,
                        length);
    } catch (...) {
        return SDK_ERR_EXCEPTION;
    }
}

}  // extern "C"
