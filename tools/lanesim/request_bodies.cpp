/*
 * Builds the JSON bodies of a device's reports and requests from its DeviceState. Apart from the
 * time request, each body starts with defaults taken from the state, and merge then lays the
 * caller's extra fields over them, so a scenario can replace or add members. The functions only
 * read the state and take no lock, so the caller has to guard it; the sequence number also comes
 * from the caller.
 */
#include "lanesim/request_bodies.h"

#include <cstdlib>

namespace lanesim {

namespace {

using nlohmann::json;

json valueOf(const std::string& text) {
    // At most 17 characters are tried as a number, so strtoll cannot overflow. Longer digit
    // strings stay text.
    if (!text.empty() && text.size() < 18) {
        char* end = nullptr;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        // The whole text must be consumed, and a leading zero keeps it text: "0" becomes a number,
        // "007" and "12a" do not.
        if (end != nullptr && *end == '\0' && (text[0] != '0' || text.size() == 1)) return v;
    }
    return text;
}

void merge(json& body, const Fields& extra) {
    for (const auto& [k, v] : extra) body[k] = valueOf(v);
}

// Device 7 with prefix IN and sequence 3 gives IN7-3.
std::string recordId(const DeviceState& s, const char* prefix, int sequence) {
    return std::string(prefix) + std::to_string(s.identity.id) + "-" + std::to_string(sequence);
}

std::string plateOf(const Fields& extra) {
    const auto it = extra.find("plate");
    return it != extra.end() ? it->second : "粤B12345";
}

}  // namespace

std::string statusBody(const DeviceState& s, const Fields& extra) {
    json body = {{"deviceId", s.identity.id},
                 {"deviceIp", s.identity.ip},
                 {"online", 1},
                 {"gateState", s.barrier_open ? 1 : 0},
                 {"freeSpaces", s.free_spaces},
                 {"time", clockText(s.clock_offset_s)}};
    merge(body, extra);
    return body.dump();
}

std::string recordBody(const DeviceState& s, bool entry, const Fields& extra, int count,
                       int sequence) {
    // Records of one array take consecutive numbers: sequence 10 with count 3 gives ids ending in
    // -10, -11 and -12.
    auto one = [&](int n) {
        json r = {{"deviceId", s.identity.id},
                  {"recordId", recordId(s, entry ? "IN" : "OUT", sequence + n)},
                  {"plate", plateOf(extra)},
                  {"plateColor", "蓝"},
                  {"passTime", clockText(s.clock_offset_s)},
                  {"picName", s.last_photo},
                  {"direction", entry ? 0 : 1}};
        merge(r, extra);
        return r;
    };
    // The bare object and an array of one are acknowledged in different forms, which
    // expectationFor derives from this body.
    if (count < 1) return one(0).dump();
    json arr = json::array();
    for (int i = 0; i < count; ++i) arr.push_back(one(i));
    return arr.dump();
}

std::string paymentBody(const DeviceState& s, const Fields& extra, int sequence) {
    json body = {{"deviceId", s.identity.id}, {"orderId", recordId(s, "PAY", sequence)},
                 {"plate", plateOf(extra)},   {"amount", 500},
                 {"payType", "qrcode"},       {"payTime", clockText(s.clock_offset_s)}};
    merge(body, extra);
    return body.dump();
}

std::string eventBody(const DeviceState& s, const Fields& extra, int sequence) {
    json body = {{"deviceId", s.identity.id},
                 {"eventId", recordId(s, "EV", sequence)},
                 {"eventType", "gateHeldOpen"},
                 {"eventTime", clockText(s.clock_offset_s)}};
    merge(body, extra);
    return body.dump();
}

std::string authBody(const DeviceState& s, const Fields& extra, int sequence) {
    json body = {{"deviceId", s.identity.id},
                 {"authId", recordId(s, "AUTH", sequence)},
                 {"plate", plateOf(extra)},
                 {"plateColor", "蓝"},
                 {"time", clockText(s.clock_offset_s)}};
    merge(body, extra);
    return body.dump();
}

std::string timeRequestBody(const DeviceState& s) {
    // The double braces matter: with a single pair the library would build an array of two values
    // instead of an object.
    return json{{"deviceId", s.identity.id}}.dump();
}

}  // namespace lanesim
