/*
 * Recognises a device's answer to the LAN search and turns its JSON body into a SearchReply. The
 * receive path checks the header first, then parses the body, then has the text lengths checked
 * before it uses the reply. Parsing throws on bad input, while an overlong text is reported by
 * name, so the two failures can be told apart.
 */
#include "discovery/search_reply.h"

#include "common/json_input.h"
#include "common/sdk_constants.h"
#include "discovery/lan_messages.h"

namespace {

using sdk_json::json;

std::string textMember(const json& object, const char* key) {
    return object.contains(key) ? sdk_json::readString(object.at(key)) : std::string();
}

int32_t integerMember(const json& object, const char* key) {
    return object.contains(key) ? sdk_json::readInteger<int32_t>(object.at(key)) : 0;
}

}  // namespace

bool isSearchReply(const ZIRU_HEAD_Para& head) {
    return head.cmd == kSearchCmd && head.msg_type == kSearchMsgType && head.status == kStatusOk;
}

SearchReply parseSearchReply(std::string_view body) {
    const json document = sdk_json::parse(body);
    SearchReply reply;
    if (!document.is_object() || !document.contains("data")) {
        reply.callback_text = json().dump();
        return reply;
    }
    // A copy, since looking up machineInfo below may add it, and callback_text is dumped from that
    // changed value.
    json data = document.at("data");
    reply.device_ip = textMember(data, "deviceIp");
    reply.master_ip = textMember(data, "masterIp");
    // Indexing adds "machineInfo" as null when absent (and turns a null "data"
    // into an object); any other kind of "data" throws.
    const json& machine = data["machineInfo"];
    if (machine.is_object()) {
        reply.device.mac = textMember(machine, "mac");
        reply.device.type = integerMember(machine, "type");
    }
    reply.register_id = integerMember(data, "registerId");
    reply.device.deviceId = integerMember(data, "deviceId");
    reply.callback_text = data.dump();
    return reply;
}

const char* oversizeField(const SearchReply& reply, std::size_t& bound) {
    if (reply.device.mac.size() > kMaxMacText) {
        bound = kMaxMacText;
        return "mac";
    }
    // A text exactly as long as its bound still fits. With several overlong texts only the first
    // in this order is named.
    bound = kMaxAddressText;
    if (reply.device_ip.size() > kMaxAddressText) return "deviceIp";
    if (reply.master_ip.size() > kMaxAddressText) return "masterIp";
    return nullptr;
}
