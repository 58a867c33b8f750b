// The one way an exported function reaches SDKManager: nothing thrown inside
// crosses the C interface.
#ifndef VIVAVEVADAZID_API_C_BOUNDARY_H
#define VIVAVEVADAZID_API_C_BOUNDARY_H

#include "core/VIVavevadaZID.h"

namespace api_detail {

/// Calls a member of the one SDKManager; any exception, also one raised while
/// converting the arguments, becomes on_exception.
template <typename Member, typename... Args>
int callSdk(int on_exception, Member member, Args... args) noexcept {
    try {
        return (SDKManager::getSDKManagerInstance()->*member)(args...);
    } catch (...) {
        return on_exception;
    }
}

/// The same for members that return nothing: an exception is swallowed.
template <typename Member, typename... Args>
void callSdkVoid(Member member, Args... args) noexcept {
    try {
        (SDKManager::getSDKManagerInstance()->*member)(args...);
    } catch (...) {
    }
}

}  // namespace api_detail

#endif  // VIVAVEVADAZID_API_C_BOUNDARY_H
