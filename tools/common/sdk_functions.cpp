/*
 * Describes the SDK's C functions as data, so that a tool can look one up by name and call it with
 * plain values. Each entry pairs a parameter list with a captureless lambda that unpacks an
 * SdkValue array, makes the call and packs the outcome into an SdkResult. The position of a
 * parameter in the list is also its index in the array, so list and lambda must change together.
 * The function table and the result code list are each built on first use and then stay constant,
 * which keeps pointers into them valid for the callers.
 */
#include "common/sdk_functions.h"

#include "sdk_api_export.h"

namespace common {

namespace {

using K = ParamKind;

// SdkValue holds every number as long long; this cuts it back to the int the SDK takes. The cast
// checks no range, so the caller must supply a value that fits.
int i32(const SdkValue& v) {
    return static_cast<int>(v.integer);
}

// For the unsigned parameters. A negative value wraps round instead of being refused: with a
// 32-bit unsigned, -1 becomes 4294967295.
unsigned u32(const SdkValue& v) {
    return static_cast<unsigned>(v.integer);
}

// Sets the code alone: buffer and text stay null and length stays 0, so a caller can test buffer
// for null after a call of this kind.
SdkResult code(int c) {
    SdkResult r;
    r.code = c;
    return r;
}

// Keeps the pointer and copies nothing, so the text must outlive the result. The code stays 0 here
// and says nothing about the call; an entry marked Returns::text is read through text.
SdkResult text(const char* t) {
    SdkResult r;
    r.text = t;
    return r;
}

// The parameters that recur across the table, kept in one place so that their names and kinds
// can't drift apart between entries.
const SdkParam kDevice{"device_id", K::device};
// The kind matters more than the name here: the console looks for K::timeout to decide whether a
// command takes one more, optional word at its end.
const SdkParam kTimeout{"timeout", K::timeout};
const SdkParam kJson{"json", K::json};
const SdkParam kBuffer{"buffer", K::buffer};
const SdkParam kLength{"length", K::length};

// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// SdkFunction. An entry with nullptr in that place can be looked up and described but must not be
// called through the table.
std::vector<SdkFunction> makeTable() {
    return {
        {"SDK_Init",
         {{"discovery", K::callback},
          {"auth", K::callback},
          {"status", K::callback},
          {"in_record", K::callback},
          {"out_record", K::callback},
          {"charge", K::callback},
          {"bus_event", K::callback},
          {"enable_udp", K::flag}},
         Returns::code,
         nullptr},
        {"SDK_Exit", {}, Returns::code, [](const SdkValue*) { return code(SDK_Exit()); }},
        {"SDK_GetVersion",
         {},
         Returns::text,
         [](const SdkValue*) { return text(SDK_GetVersion()); }},
        // An int like the codes, though a number (10200 for 1.2.0), not a code.
        {"SDK_GetVersionNumber",
         {},
         Returns::code,
         [](const SdkValue*) { return code(SDK_GetVersionNumber()); }},
        {"SetConnectionNotifyCallback", {{"callback", K::callback}}, Returns::nothing, nullptr},
        {"SetDevFoundCallback", {{"callback", K::callback}}, Returns::nothing, nullptr},
        {"SetToolAllowedPeers",
         {{"peers", K::text}},
         Returns::code,
         [](const SdkValue* v) { return code(SetToolAllowedPeers(v[0].text)); }},
        {"setRemainCarportInfo",
         {kDevice, {"count", K::integer}, kTimeout},
         Returns::code,
         [](const SdkValue* v) {
             // v[0] is the device, v[1] the count and v[2] the time-out, the same order as in the
             // list above. Two ints side by side would compile just as well if swapped.
             return code(setRemainCarportInfo(v[0].text, i32(v[1]), i32(v[2])));
         }},
        {"SendAuthResult",
         {kDevice, kJson, kTimeout},
         Returns::code,
         [](const SdkValue* v) { return code(SendAuthResult(v[0].text, v[1].text, i32(v[2]))); }},
        {"CapturePhoto",
         {kDevice, kBuffer, kLength, kTimeout},
         Returns::code,
         [](const SdkValue* v) {
             // The SDK writes straight into the result's own buffer and length. If it sets
             // neither, they keep their defaults of null and 0.
             SdkResult r;
             // The time-out is v[3], not v[1]: buffer and length take up positions 1 and 2
             // although no value is read from them.
             r.code = CapturePhoto(v[0].text, &r.buffer, &r.length, i32(v[3]));
             return r;
         }},
        {"DataFree", {{"buffer", K::buffer}}, Returns::nothing, nullptr},
        {"RemoteOperateGateOpen",
         {kDevice, kTimeout},
         Returns::code,
         [](const SdkValue* v) { return code(RemoteOperateGateOpen(v[0].text, i32(v[1]))); }},
        {"RemoteOperateGateClose",
         {kDevice, kTimeout},
         Returns::code,
         [](const SdkValue* v) { return code(RemoteOperateGateClose(v[0].text, i32(v[1]))); }},
        {"DisplayAndSoundControl",
         {kDevice, kJson, kTimeout},
         Returns::code,
         [](const SdkValue* v) {
             return code(DisplayAndSoundControl(v[0].text, v[1].text, i32(v[2])));
         }},
        {"DeviceRestart",
         {kDevice, kTimeout},
         Returns::code,
         [](const SdkValue* v) { return code(DeviceRestart(v[0].text, i32(v[1]))); }},
        {"SynchronizeTime",
         {kDevice, kTimeout},
         Returns::code,
         [](const SdkValue* v) { return code(SynchronizeTime(v[0].text, i32(v[1]))); }},
        {"SetHttpParam",
         {kDevice, {"url", K::text}, kTimeout},
         Returns::code,
         [](const SdkValue* v) { return code(SetHttpParam(v[0].text, v[1].text, i32(v[2]))); }},
        {"RequestPayInfo",
         {kDevice, kJson, kTimeout},
         Returns::code,
         [](const SdkValue* v) { return code(RequestPayInfo(v[0].text, v[1].text, i32(v[2]))); }},
        {"RequestTicketInfo",
         {kDevice, kJson, kTimeout},
         Returns::code,
         [](const SdkValue* v) {
             return code(RequestTicketInfo(v[0].text, v[1].text, i32(v[2])));
         }},
        {"CancelBusEvent",
         {kDevice, kJson, kTimeout},
         Returns::code,
         [](const SdkValue* v) { return code(CancelBusEvent(v[0].text, v[1].text, i32(v[2]))); }},
        {"ControllEmptyDisplayData",
         {kDevice, kJson, kTimeout},
         Returns::code,
         [](const SdkValue* v) {
             // The function's name is spelled as the library exports it. The test compares names
             // letter by letter with the header, so a tidier spelling in the table would fail
             // there.
             return code(ControllEmptyDisplayData(v[0].text, v[1].text, i32(v[2])));
         }},
        {"SetDeviceVolume",
         {kDevice, {"volume", K::integer}, kTimeout},
         Returns::code,
         [](const SdkValue* v) { return code(SetDeviceVolume(v[0].text, i32(v[1]), i32(v[2]))); }},
        {"SetIOType",
         {kDevice, {"io_type", K::integer}, kTimeout},
         Returns::code,
         [](const SdkValue* v) { return code(SetIOType(v[0].text, i32(v[1]), i32(v[2]))); }},
        {"SetNoPlateUrl",
         {kDevice, {"url", K::text}, {"mode", K::integer}, {"scan_time", K::integer}, kTimeout},
         Returns::code,
         [](const SdkValue* v) {
             // Five values for five parameters: two texts, then mode, scan time and time-out as
             // integers in v[2] to v[4].
             return code(SetNoPlateUrl(v[0].text, v[1].text, i32(v[2]), i32(v[3]), i32(v[4])));
         }},
        {"SearchAllDevice",
         {},
         Returns::code,
         [](const SdkValue*) { return code(SearchAllDevice()); }},
        {"ChangeMasterIp",
         {{"mac", K::mac}, {"master_ip", K::text}, kTimeout},
         Returns::code,
         [](const SdkValue* v) { return code(ChangeMasterIp(v[0].text, v[1].text, i32(v[2]))); }},
        {"ChangeDeviceIp",
         {{"mac", K::mac},
          {"net_mask", K::text},
          {"gateway_ip", K::text},
          {"device_ip", K::text},
          kTimeout},
         Returns::code,
         [](const SdkValue* v) {
             // All four leading arguments are texts, so the compiler can't notice a mix-up. The
             // order is MAC, net mask, gateway, then the device's new address.
             return code(ChangeDeviceIp(v[0].text, v[1].text, v[2].text, v[3].text, i32(v[4])));
         }},
        {"SetSubDevIpPool",
         {kDevice,
          {"net_address", K::text, true},
          {"net_mask_code", K::text, true},
          {"ip_list", K::json, true},
          kTimeout},
         Returns::code,
         [](const SdkValue* v) {
             // v[1], v[2] and v[3] may be null, as their entries are marked nullable, and a null
             // is handed on unchanged.
             return code(SetSubDevIpPool(v[0].text, v[1].text, v[2].text, v[3].text, i32(v[4])));
         }},
        {"SDK_ErrorText",
         {{"code", K::integer}},
         Returns::text,
         [](const SdkValue* v) { return text(SDK_ErrorText(i32(v[0]))); }},
        {"GetDeviceParam",
         {kDevice, {"document", K::buffer}, kLength, kTimeout},
         Returns::code,
         [](const SdkValue* v) {
             // Same pattern as CapturePhoto: the outputs go into the result, positions 1 and 2 of
             // the values are skipped and the time-out is read from v[3].
             SdkResult r;
             r.code = GetDeviceParam(v[0].text, &r.buffer, &r.length, i32(v[3]));
             return r;
         }},
        {"SDK_SetUserData", {{"user_data", K::pointer}}, Returns::nothing, nullptr},
        {"SDK_GetUserData", {}, Returns::pointer, nullptr},
        {"SDK_SetInboundLimits",
         {{"link_messages", K::integer}, {"link_bytes", K::integer}, {"total_bytes", K::integer}},
         Returns::code,
         [](const SdkValue* v) {
             // These limits are unsigned in the SDK though their kind is integer, hence u32 in
             // place of i32.
             return code(SDK_SetInboundLimits(u32(v[0]), u32(v[1]), u32(v[2])));
         }},
        {"SDK_SetLogCallback",
         {{"callback", K::callback}, {"user_data", K::pointer}},
         Returns::code,
         nullptr},
        {"SDK_SetLogCallbackLevel",
         {{"level", K::integer}},
         Returns::code,
         [](const SdkValue* v) { return code(SDK_SetLogCallbackLevel(i32(v[0]))); }},
        {"SDK_SetLogLevel",
         {{"level", K::integer}},
         Returns::code,
         [](const SdkValue* v) { return code(SDK_SetLogLevel(i32(v[0]))); }},
        {"SDK_SetLogDirectory",
         {{"directory", K::text}},
         Returns::code,
         [](const SdkValue* v) { return code(SDK_SetLogDirectory(v[0].text)); }},
        {"SDK_QueryLanes",
         {{"json", K::buffer}, kLength},
         Returns::code,
         [](const SdkValue*) {
             // Both parameters are outputs, so the values are ignored and the caller has nothing
             // to fill in. The buffer that comes back must be released by the caller.
             SdkResult r;
             r.code = SDK_QueryLanes(&r.buffer, &r.length);
             return r;
         }},
        {"SDK_QueryState",
         {{"json", K::buffer}, kLength},
         Returns::code,
         [](const SdkValue*) {
             // Works as SDK_QueryLanes does, with the same duty to release the buffer.
             SdkResult r;
             r.code = SDK_QueryState(&r.buffer, &r.length);
             return r;
         }},
    };
}

}  // namespace

// A function-local static is built once, on the first call, even when several threads arrive
// together. The vector is const and never rebuilt, so references and element pointers hold until
// static objects are destroyed at exit.
const std::vector<SdkFunction>& sdkFunctions() {
    static const std::vector<SdkFunction> kTable = makeTable();
    return kTable;
}

// A linear search with an exact, case-sensitive match: "SDK_Exit" is found, "sdk_exit" gives null.
// The pointer leads into the static table, so a caller may keep it but must not delete it.
const SdkFunction* findSdkFunction(const std::string& name) {
    for (const auto& f : sdkFunctions())
        if (name == f.name) return &f;
    return nullptr;
}

// A code added to the header needs a line here too: the test walks the header's defines and also
// compares the two counts.
const std::vector<ResultCode>& resultCodes() {
    static const std::vector<ResultCode> kCodes = {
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
    return kCodes;
}

// Returns a string literal in either case, so the result is never null and needs no release. A
// number without an entry, such as -7, gets the fallback name.
const char* resultName(int c) {
    for (const auto& r : resultCodes())
        if (r.code == c) return r.name;
    return "SDK_UNKNOWN_CODE";
}

}  // namespace common
