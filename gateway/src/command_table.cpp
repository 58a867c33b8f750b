#include "command_table.h"

#include "sdk_api_export.h"

namespace lanegw {

namespace {

using nlohmann::json;

std::string text(const json& a, const char* key) {
    auto it = a.find(key);
    return it == a.end() ? std::string() : it->get<std::string>();
}

int integer(const json& a, const char* key) {
    return a.at(key).get<int>();
}

/// A JSON argument reaches the device as compact text; a JSON string is sent
/// as it is, so that a caller can hand over exact bytes.
std::string body(const json& a, const char* key) {
    auto it = a.find(key);
    if (it == a.end()) return std::string();
    return it->is_string() ? it->get<std::string>() : it->dump();
}

const char* optionalText(const json& a, const char* key, std::string& keep) {
    auto it = a.find(key);
    if (it == a.end() || it->is_null()) return nullptr;
    keep = it->is_string() ? it->get<std::string>() : it->dump();
    return keep.c_str();
}

CommandOutcome code(int c) {
    return CommandOutcome{c, nullptr};
}

CommandOutcome photo(const std::string& d, const json&, int t) {
    char* buffer = nullptr;
    int length = 0;
    CommandOutcome out;
    out.code = CapturePhoto(d.c_str(), &buffer, &length, t);
    if (out.code == SDK_OK) {
        out.result = {
            {"name", buffer == nullptr ? json(nullptr) : json(std::string(buffer, length))},
            {"length", length}};
    }
    DataFree(&buffer);
    return out;
}

CommandOutcome subPool(const std::string& d, const json& a, int t) {
    std::string net, mask, list;
    const char* n = optionalText(a, "net_address", net);
    const char* m = optionalText(a, "net_mask_code", mask);
    const char* l = optionalText(a, "ip_list", list);
    return code(SetSubDevIpPool(d.c_str(), n, m, l, t));
}

}  // namespace

const std::vector<CommandEntry>& commandTable() {
    using K = ArgKind;
    static const std::vector<CommandEntry> kTable = {
        {"open",
         "RemoteOperateGateOpen",
         {},
         [](const std::string& d, const json&, int t) {
             return code(RemoteOperateGateOpen(d.c_str(), t));
         }},
        {"close",
         "RemoteOperateGateClose",
         {},
         [](const std::string& d, const json&, int t) {
             return code(RemoteOperateGateClose(d.c_str(), t));
         }},
        {"display",
         "DisplayAndSoundControl",
         {{"content", K::json, true}},
         [](const std::string& d, const json& a, int t) {
             return code(DisplayAndSoundControl(d.c_str(), body(a, "content").c_str(), t));
         }},
        {"carport",
         "setRemainCarportInfo",
         {{"count", K::integer, true}},
         [](const std::string& d, const json& a, int t) {
             return code(setRemainCarportInfo(d.c_str(), integer(a, "count"), t));
         }},
        {"synctime",
         "SynchronizeTime",
         {},
         [](const std::string& d, const json&, int t) {
             return code(SynchronizeTime(d.c_str(), t));
         }},
        {"restart",
         "DeviceRestart",
         {},
         [](const std::string& d, const json&, int t) {
             return code(DeviceRestart(d.c_str(), t));
         }},
        {"photo", "CapturePhoto", {}, photo},
        {"http",
         "SetHttpParam",
         {{"url", K::text, true}},
         [](const std::string& d, const json& a, int t) {
             return code(SetHttpParam(d.c_str(), text(a, "url").c_str(), t));
         }},
        {"authresult",
         "SendAuthResult",
         {{"content", K::json, true}},
         [](const std::string& d, const json& a, int t) {
             return code(SendAuthResult(d.c_str(), body(a, "content").c_str(), t));
         }},
        {"idle",
         "ControllEmptyDisplayData",
         {{"content", K::json, true}},
         [](const std::string& d, const json& a, int t) {
             return code(ControllEmptyDisplayData(d.c_str(), body(a, "content").c_str(), t));
         }},
        {"volume",
         "SetDeviceVolume",
         {{"volume", K::integer, true}},
         [](const std::string& d, const json& a, int t) {
             return code(SetDeviceVolume(d.c_str(), integer(a, "volume"), t));
         }},
        {"iotype",
         "SetIOType",
         {{"io_type", K::integer, true}},
         [](const std::string& d, const json& a, int t) {
             return code(SetIOType(d.c_str(), integer(a, "io_type"), t));
         }},
        {"noplate",
         "SetNoPlateUrl",
         {{"url", K::text, true}, {"mode", K::integer, true}, {"scan_time", K::integer, true}},
         [](const std::string& d, const json& a, int t) {
             return code(SetNoPlateUrl(d.c_str(), text(a, "url").c_str(), integer(a, "mode"),
                                       integer(a, "scan_time"), t));
         }},
        {"payinfo",
         "RequestPayInfo",
         {{"content", K::json, true}},
         [](const std::string& d, const json& a, int t) {
             return code(RequestPayInfo(d.c_str(), body(a, "content").c_str(), t));
         }},
        {"ticket",
         "RequestTicketInfo",
         {{"content", K::json, true}},
         [](const std::string& d, const json& a, int t) {
             return code(RequestTicketInfo(d.c_str(), body(a, "content").c_str(), t));
         }},
        {"cancel",
         "CancelBusEvent",
         {{"content", K::json, true}},
         [](const std::string& d, const json& a, int t) {
             return code(CancelBusEvent(d.c_str(), body(a, "content").c_str(), t));
         }},
        {"subpool",
         "SetSubDevIpPool",
         {{"net_address", K::text, false},
          {"net_mask_code", K::text, false},
          {"ip_list", K::json, false}},
         subPool},
        {"search",
         "SearchAllDevice",
         {},
         [](const std::string&, const json&, int) { return code(SearchAllDevice()); }},
        {"masterip",
         "ChangeMasterIp",
         {{"mac", K::text, true}, {"master_ip", K::text, true}},
         [](const std::string&, const json& a, int t) {
             return code(ChangeMasterIp(text(a, "mac").c_str(), text(a, "master_ip").c_str(), t));
         }},
        {"deviceip",
         "ChangeDeviceIp",
         {{"mac", K::text, true},
          {"net_mask", K::text, true},
          {"gateway_ip", K::text, true},
          {"device_ip", K::text, true}},
         [](const std::string&, const json& a, int t) {
             return code(ChangeDeviceIp(text(a, "mac").c_str(), text(a, "net_mask").c_str(),
                                        text(a, "gateway_ip").c_str(), text(a, "device_ip").c_str(),
                                        t));
         }},
    };
    return kTable;
}

const CommandEntry* findCommand(const std::string& name) {
    for (const auto& c : commandTable())
        if (name == c.name) return &c;
    return nullptr;
}

std::string checkArguments(const CommandEntry& entry, const json& payload) {
    static const char* kEnvelope[] = {"id", "deadline", "reply_to"};
    for (const auto& [key, value] : payload.items()) {
        bool known = false;
        for (const char* e : kEnvelope) known = known || key == e;
        for (const auto& a : entry.args) known = known || key == a.name;
        if (!known) return "unknown argument '" + key + "'";
    }
    for (const auto& a : entry.args) {
        auto it = payload.find(a.name);
        if (it == payload.end() || (!a.required && it->is_null())) {
            if (a.required) return std::string("missing argument '") + a.name + "'";
            continue;
        }
        const bool ok = a.kind == ArgKind::text ? it->is_string()
                        : a.kind == ArgKind::integer
                            ? it->is_number_integer() && it->get<long long>() >= INT32_MIN &&
                                  it->get<long long>() <= INT32_MAX
                            : !it->is_null();
        if (!ok) {
            const char* want = a.kind == ArgKind::text      ? "a text"
                               : a.kind == ArgKind::integer ? "a whole number"
                                                            : "a JSON value";
            return std::string("argument '") + a.name + "' must be " + want;
        }
    }
    return std::string();
}

const char* sdkCodeName(int c) {
    switch (c) {
        case SDK_OK:
            return "SDK_OK";
        case SDK_ERR_INIT_EXCEPTION:
            return "SDK_ERR_INIT_EXCEPTION";
        case SDK_ERR_NULL_CALLBACK:
            return "SDK_ERR_NULL_CALLBACK";
        case SDK_ERR_LINK_REFUSED:
            return "SDK_ERR_LINK_REFUSED";
        case SDK_ERR_LINK_EXCEPTION:
            return "SDK_ERR_LINK_EXCEPTION";
        case SDK_ERR_SEND_FAILED:
            return "SDK_ERR_SEND_FAILED";
        case SDK_ERR_TIMEOUT:
            return "SDK_ERR_TIMEOUT";
        case SDK_ERR_DEVICE_STATUS:
            return "SDK_ERR_DEVICE_STATUS";
        case SDK_ERR_EXCEPTION:
            return "SDK_ERR_EXCEPTION";
        case SDK_ERR_NOT_INITIALISED:
            return "SDK_ERR_NOT_INITIALISED";
        case SDK_ERR_LINK_EXIT:
            return "SDK_ERR_LINK_EXIT";
        case SDK_ERR_UNKNOWN_DEVICE:
            return "SDK_ERR_UNKNOWN_DEVICE";
        case SDK_ERR_INVALID_ARGUMENT:
            return "SDK_ERR_INVALID_ARGUMENT";
        case SDK_ERR_PHOTO_ANSWER:
            return "SDK_ERR_PHOTO_ANSWER";
        case SDK_ERR_DISPLAY_JSON:
            return "SDK_ERR_DISPLAY_JSON";
        case SDK_ERR_DISPLAY_EMPTY:
            return "SDK_ERR_DISPLAY_EMPTY";
        case SDK_ERR_PARAM_JSON:
            return "SDK_ERR_PARAM_JSON";
        case SDK_ERR_PARAM_EMPTY:
            return "SDK_ERR_PARAM_EMPTY";
        default:
            return "SDK_UNKNOWN_CODE";
    }
}

}  // namespace lanegw
