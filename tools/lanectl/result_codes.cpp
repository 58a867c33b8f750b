#include "result_codes.h"

#include "sdk_api_export.h"

namespace lanectl {

const std::vector<std::pair<int, std::pair<const char*, const char*>>>& resultTable() {
    static const std::vector<std::pair<int, std::pair<const char*, const char*>>> kTable = {
        {SDK_OK, {"SDK_OK", "success"}},
        {SDK_ERR_INIT_EXCEPTION, {"SDK_ERR_INIT_EXCEPTION", "SDK_Init failed unexpectedly"}},
        {SDK_ERR_NULL_CALLBACK, {"SDK_ERR_NULL_CALLBACK", "SDK_Init: a callback is null"}},
        {SDK_ERR_LINK_REFUSED, {"SDK_ERR_LINK_REFUSED", "SDK_Init: a port could not be opened"}},
        {SDK_ERR_LINK_EXCEPTION, {"SDK_ERR_LINK_EXCEPTION", "SDK_Init: the link library failed"}},
        {SDK_ERR_SEND_FAILED, {"SDK_ERR_SEND_FAILED", "the command could not be sent (no link)"}},
        {SDK_ERR_TIMEOUT, {"SDK_ERR_TIMEOUT", "the device did not answer in time"}},
        {SDK_ERR_DEVICE_STATUS,
         {"SDK_ERR_DEVICE_STATUS", "the device answered with an error status"}},
        {SDK_ERR_EXCEPTION, {"SDK_ERR_EXCEPTION", "the command failed inside the SDK"}},
        {SDK_ERR_NOT_INITIALISED, {"SDK_ERR_NOT_INITIALISED", "the SDK is not initialised"}},
        {SDK_ERR_LINK_EXIT, {"SDK_ERR_LINK_EXIT", "SDK_Exit: the link library did not shut down"}},
        {SDK_ERR_UNKNOWN_DEVICE, {"SDK_ERR_UNKNOWN_DEVICE", "no device registered under this id"}},
        {SDK_ERR_INVALID_ARGUMENT, {"SDK_ERR_INVALID_ARGUMENT", "an argument is invalid"}},
        {SDK_ERR_PHOTO_ANSWER, {"SDK_ERR_PHOTO_ANSWER", "the photo answer is not usable"}},
        {SDK_ERR_DISPLAY_JSON, {"SDK_ERR_DISPLAY_JSON", "the idle display content is not JSON"}},
        {SDK_ERR_DISPLAY_EMPTY,
         {"SDK_ERR_DISPLAY_EMPTY", "the device sent an empty parameter document"}},
        {SDK_ERR_PARAM_JSON, {"SDK_ERR_PARAM_JSON", "the device's parameter document is not JSON"}},
        {SDK_ERR_PARAM_EMPTY,
         {"SDK_ERR_PARAM_EMPTY", "the device sent an empty parameter document"}},
    };
    return kTable;
}

const char* resultName(int code) {
    for (const auto& [c, names] : resultTable()) {
        if (c == code) return names.first;
    }
    return "SDK_UNKNOWN_CODE";
}

}  // namespace lanectl
