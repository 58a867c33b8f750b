// Exported functions added in 1.1: error texts, the parameter document read,
// the application's user data.
#include "api/c_boundary.h"

using api_detail::callSdk;
using api_detail::callSdkVoid;

extern "C" {

// The texts are string literals: they stay valid for the life of the library and must not be
// freed. SDKManager is not involved, so a failed SDK_Init can be explained too.
SDK_API const char* SDK_ErrorText(int code) {
    switch (code) {
        case SDK_OK:
            return "success";
        // This is the code SDK_Init gives when an exception reaches the C boundary, in place of
        // the general SDK_ERR_EXCEPTION.
        case SDK_ERR_INIT_EXCEPTION:
            return "SDK_Init failed unexpectedly";
        case SDK_ERR_NULL_CALLBACK:
            return "SDK_Init: a callback is null";
        case SDK_ERR_LINK_REFUSED:
            return "SDK_Init: the link library refused a start-up step";
        case SDK_ERR_LINK_EXCEPTION:
            return "SDK_Init: the link library failed during start-up";
        case SDK_ERR_SEND_FAILED:
            return "the link library refused to send the command";
        case SDK_ERR_TIMEOUT:
            return "the device did not answer within the time-out";
        case SDK_ERR_DEVICE_STATUS:
            return "the device answered with a status other than OK";
        // Besides thrown exceptions, ChangeMasterIp gives this code for a null text once the SDK
        // is initialised.
        case SDK_ERR_EXCEPTION:
            return "the command failed inside the SDK";
        case SDK_ERR_NOT_INITIALISED:
            return "the SDK is not initialised";
        case SDK_ERR_LINK_EXIT:
            return "SDK_Exit: the link library did not shut down";
        case SDK_ERR_UNKNOWN_DEVICE:
            return "no device is registered under the device id";
        // SetToolAllowedPeers also returns this when its member throws, and SDK_SetLogDirectory
        // for a directory that could not be put to use.
        case SDK_ERR_INVALID_ARGUMENT:
            return "an argument is invalid";
        case SDK_ERR_PHOTO_ANSWER:
            return "CapturePhoto: the answer is not JSON or its name is not text";
        case SDK_ERR_DISPLAY_JSON:
            return "the idle display content is not valid JSON";
        case SDK_ERR_DISPLAY_EMPTY:
            return "ControllEmptyDisplayData: the device answered the parameter read with an "
                   "empty text";
        case SDK_ERR_PARAM_JSON:
            return "the device's parameter answer is not valid JSON";
        // Kept apart from SDK_ERR_PARAM_JSON: here the device did answer, but with no text to
        // parse.
        case SDK_ERR_PARAM_EMPTY:
            return "a parameter setter or GetDeviceParam: the device answered the parameter read "
                   "with an empty text";
        // An unlisted code still yields a text, so the result is never null and can be printed
        // directly. A new code needs its own case above.
        default:
            return "unknown code";
    }
}

SDK_API int GetDeviceParam(const char* device_id, char** document, int* length, int timeout) {
    return callSdk(SDK_ERR_EXCEPTION, &SDKManager::GetDeviceParam, device_id, document, length,
                   timeout);
}

// An exception is swallowed and nothing is returned, so a caller can notice a failure only by
// reading the pointer back.
SDK_API void SDK_SetUserData(void* user_data) {
    callSdkVoid(&SDKManager::setUserData, user_data);
}

SDK_API void* SDK_GetUserData(void) {
    // callSdk returns an int and cannot carry a pointer, hence the separate try block. A null
    // result can therefore also mean that the lookup failed.
    try {
        return SDKManager::getSDKManagerInstance()->getUserData();
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
