/*
 * Maps SDK return codes to their constant names through one table that resultName searches.
 */
#include "result_codes.h"

#include "sdk_api_export.h"

namespace lanectl {

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid. A code added to the SDK needs a row here, or it prints as SDK_UNKNOWN_CODE.
const std::vector<std::pair<int, const char*>>& resultTable() {
    static const std::vector<std::pair<int, const char*>> kTable = {
        {SDK_OK, "SDK_OK"},
        {SDK_ERR_INIT_EXCEPTION, "SDK_ERR_INIT_EXCEPTION"},
        {SDK_ERR_NULL_CALLBACK, "SDK_ERR_NULL_CALLBACK"},
        {SDK_ERR_LINK_REFUSED, "SDK_ERR_LINK_REFUSED"},
        {SDK_ERR_LINK_EXCEPTION, "SDK_ERR_LINK_EXCEPTION"},
        {SDK_ERR_SEND_FAILED, "SDK_ERR_SEND_FAILED"},
        {SDK_ERR_TIMEOUT, "SDK_ERR_TIMEOUT"},
        {SDK_ERR_DEVICE_STATUS, "SDK_ERR_DEVICE_STATUS"},
        {SDK_ERR_EXCEPTION, "SDK_ERR_EXCEPTION"},
        {SDK_ERR_NOT_INITIALISED, "SDK_ERR_NOT_INITIALISED"},
        {SDK_ERR_LINK_EXIT, "SDK_ERR_LINK_EXIT"},
        {SDK_ERR_UNKNOWN_DEVICE, "SDK_ERR_UNKNOWN_DEVICE"},
        {SDK_ERR_INVALID_ARGUMENT, "SDK_ERR_INVALID_ARGUMENT"},
        {SDK_ERR_PHOTO_ANSWER, "SDK_ERR_PHOTO_ANSWER"},
        {SDK_ERR_DISPLAY_JSON, "SDK_ERR_DISPLAY_JSON"},
        {SDK_ERR_DISPLAY_EMPTY, "SDK_ERR_DISPLAY_EMPTY"},
        {SDK_ERR_PARAM_JSON, "SDK_ERR_PARAM_JSON"},
        {SDK_ERR_PARAM_EMPTY, "SDK_ERR_PARAM_EMPTY"},
    };
    return kTable;
}

// Returns a string literal and never null, so callers can append the result directly and must not
// free it.
const char* resultName(int code) {
    for (const auto& [c, name] : resultTable()) {
        if (c == code) return name;
    }
    return "SDK_UNKNOWN_CODE";
}

}  // namespace lanectl
