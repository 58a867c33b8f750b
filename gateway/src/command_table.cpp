/*
 * Lists the commands and turns a JSON payload into the arguments of an SDK call. The check and the
 * call walk the same parameter list of the shared function table and both use fromPayload() and
 * memberOf(), so they agree on which members count. checkArguments() has to pass before
 * runCommand(), which reads the members without testing their type. Entries without a function,
 * state and reload, must not reach runCommand().
 */
#include "command_table.h"

#include <climits>

#include "sdk_api_export.h"

namespace lanegw {

namespace {

using common::ParamKind;
using nlohmann::json;

/// Whether the parameter is a member of the payload (the others come from the
/// topic, the gateway or the result).
bool fromPayload(const common::SdkParam& p) {
    return p.kind == ParamKind::text || p.kind == ParamKind::mac || p.kind == ParamKind::json ||
           p.kind == ParamKind::integer;
}

/// A JSON argument reaches the device as compact text; a JSON string is sent
/// as it is, so that a caller can hand over exact bytes.
std::string textOf(const json& v) {
    // An object such as {"b": 1, "a": 2} goes out as {"a":2,"b":1}, without spaces and in key
    // order, since json sorts its keys; a JSON string loses its quotes.
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// A null function here would make the entry pass for one of the gateway's own commands.
CommandEntry sdk(const char* name, const char* function, const char* result_member = nullptr) {
    return {name, common::findSdkFunction(function), result_member};
}

}  // namespace

const std::vector<CommandEntry>& commandTable() {
    // Built once, on first use, and not changed afterwards, so the pointers that findCommand()
    // returns stay valid and can be read by several threads.
    static const std::vector<CommandEntry> kTable = {
        sdk("open", "RemoteOperateGateOpen"),
        sdk("close", "RemoteOperateGateClose"),
        sdk("display", "DisplayAndSoundControl"),
        sdk("carport", "setRemainCarportInfo"),
        sdk("synctime", "SynchronizeTime"),
        sdk("restart", "DeviceRestart"),
        sdk("photo", "CapturePhoto", "name"),
        sdk("http", "SetHttpParam"),
        sdk("authresult", "SendAuthResult"),
        sdk("idle", "ControllEmptyDisplayData"),
        sdk("volume", "SetDeviceVolume"),
        sdk("iotype", "SetIOType"),
        sdk("noplate", "SetNoPlateUrl"),
        sdk("payinfo", "RequestPayInfo"),
        sdk("ticket", "RequestTicketInfo"),
        sdk("cancel", "CancelBusEvent"),
        sdk("subpool", "SetSubDevIpPool"),
        sdk("search", "SearchAllDevice"),
        sdk("masterip", "ChangeMasterIp"),
        sdk("deviceip", "ChangeDeviceIp"),
        // The gateway's own, on the device level gw.
        {"state", nullptr},
        {"reload", nullptr},
    };
    return kTable;
}

const CommandEntry* findCommand(const std::string& name) {
    for (const auto& c : commandTable())
        if (name == c.name) return &c;
    return nullptr;
}

std::string memberOf(const common::SdkParam& p) {
    return std::string(p.name) == "json" ? "content" : p.name;
}

std::string checkArguments(const CommandEntry& entry, const json& payload) {
    static const char* kEnvelope[] = {"id", "deadline", "reply_to"};
    const std::vector<common::SdkParam> none;
    const auto& params = entry.function != nullptr ? entry.function->params : none;
    for (const auto& [key, value] : payload.items()) {
        bool known = false;
        for (const char* e : kEnvelope) known = known || key == e;
        // Device and time-out parameters fail fromPayload(), so a payload that tries to set them
        // is refused as having an unknown argument.
        for (const auto& p : params) known = known || (fromPayload(p) && key == memberOf(p));
        if (!known) return "unknown argument '" + key + "'";
    }
    for (const auto& p : params) {
        if (!fromPayload(p)) continue;
        const std::string member = memberOf(p);
        auto it = payload.find(member);
        // Missing or null is fine for a nullable parameter. A null for any other parameter goes on
        // to the kind check below and fails it, whatever the kind.
        if (it == payload.end() || (p.nullable && it->is_null())) {
            if (!p.nullable) return "missing argument '" + member + "'";
            continue;
        }
        const bool ok = p.kind == ParamKind::json ? !it->is_null()
                        : p.kind == ParamKind::integer
                            ? it->is_number_integer() && it->get<long long>() >= INT32_MIN &&
                                  it->get<long long>() <= INT32_MAX
                            : it->is_string();
        if (!ok) {
            const char* want = p.kind == ParamKind::json      ? "a JSON value"
                               : p.kind == ParamKind::integer ? "a whole number"
                                                              : "a text";
            return "argument '" + member + "' must be " + want;
        }
    }
    return std::string();
}

CommandOutcome runCommand(const CommandEntry& entry, const std::string& device, const json& payload,
                          int timeout) {
    const auto& params = entry.function->params;
    std::vector<common::SdkValue> values(params.size());
    // Sized up front because values keeps c_str() pointers into these strings; growing the vector
    // later could move them.
    std::vector<std::string> texts(params.size());  // alive for the call
    for (std::size_t i = 0; i < params.size(); ++i) {
        const common::SdkParam& p = params[i];
        if (p.kind == ParamKind::device) {
            values[i].text = device.c_str();
        } else if (p.kind == ParamKind::timeout) {
            values[i].integer = timeout;
        } else if (fromPayload(p)) {
            auto it = payload.find(memberOf(p));
            if (it == payload.end() || it->is_null()) continue;  // a null the SDK allows
            if (p.kind == ParamKind::integer) {
                values[i].integer = it->get<long long>();
            } else {
                texts[i] = textOf(*it);
                values[i].text = texts[i].c_str();
            }
        }
    }
    const common::SdkResult r = entry.function->call(values.data());
    CommandOutcome out;
    out.code = r.code;
    // Only a successful photo fills the result, with name and length; a null buffer gives a null
    // name. In other cases result stays null.
    if (entry.result_member != nullptr && r.code == SDK_OK) {
        out.result[entry.result_member] =
            r.buffer == nullptr ? json(nullptr) : json(std::string(r.buffer, r.length));
        out.result["length"] = r.length;
    }
    // The bytes were copied into the result above, so the buffer can go now; it is handed back
    // whatever the code was.
    char* buffer = r.buffer;
    DataFree(&buffer);
    return out;
}

}  // namespace lanegw
