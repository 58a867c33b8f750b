/*
 * Builds the JSON text and the MQTT topic of an event. eventPayload writes the envelope around the
 * device's data. eventTopic joins its arguments unchanged, so a device id with reserved characters
 * has to pass through topicLevel first.
 */
#include "event_format.h"

#include <nlohmann/json.hpp>

namespace lanegw {

// Empty data is not valid JSON, so it goes out as an empty string marked raw.
std::string eventPayload(const std::string& site, const std::string& device, const char* kind,
                         std::int64_t ts, std::int64_t seq, const std::string& id,
                         const std::string& data) {
    using nlohmann::json;
    std::string out;
    out.reserve(data.size() + site.size() + device.size() + 128);
    out += "{\"site\":" + json(site).dump() + ",\"device\":" + json(device).dump() +
           ",\"kind\":" + json(kind).dump() + ",\"ts\":" + std::to_string(ts) +
           ",\"seq\":" + std::to_string(seq) + ",\"id\":" + json(id).dump() + ",\"data\":";
    // The device's own text goes in as it is: consumers see its exact JSON.
    if (json::accept(data))
        out += data;
    else
        out += json(data).dump(-1, ' ', false, json::error_handler_t::replace) + ",\"raw\":true";
    out += "}";
    return out;
}

std::string eventTopic(const std::string& site, const std::string& device, const char* kind) {
    return "lanes/v1/" + site + "/" + device + "/evt/" + kind;
}

std::string topicLevel(const std::string& device) {
    if (device.empty()) return "_";
    std::string out = device;
    // "gate/1" becomes "gate_1". Without the cast, UTF-8 bytes could be negative and be replaced
    // too.
    for (char& c : out)
        if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20) c = '_';
    return out;
}

}  // namespace lanegw
