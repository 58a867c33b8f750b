/*
 * Builds the JSON text that tells the application of a registration or a login, by appending
 * members in a fixed order. appendCommon opens the object and leaves it open; each report function
 * then adds its own members, if it has some, and the closing brace.
 */
#include "messages/registration_report.h"

#include "common/json_text.h"

namespace {

// The key brings all punctuation before the value, including the opening quote: ,"model":" with
// the value A1 gives ,"model":"A1". Only the value is escaped.
void appendText(std::string& out, const char* key, const std::string& value) {
    out += key;
    sdk_json::appendEscaped(out, value);
    out += '"';
}

// The members both reports begin with, up to and including "registerState".
void appendCommon(std::string& out, const comRegData& record, int register_state) {
    appendText(out, "{\"deviceIp\":\"", record.deviceIp);
    appendText(out, ",\"netMask\":\"", record.netMask);
    appendText(out, ",\"gatewayIp\":\"", record.gatewayIp);
    appendText(out, ",\"masterIp\":\"", record.masterIp);
    out += ",\"parentId\":" + std::to_string(record.parentId);
    // The id is reported as a signed 32-bit decimal: 4294967295 becomes -1.
    out += ",\"deviceId\":\"" + std::to_string(static_cast<int32_t>(record.deviceId)) + '"';
    out += ",\"registerState\":" + std::to_string(register_state);
}

}  // namespace

std::string registrationReport(const comRegData& record) {
    std::string out;
    appendCommon(out, record, 0);
    appendText(out, ",\"model\":\"", record.model);
    appendText(out, ",\"cpuId\":\"", record.cpuId);
    out += ",\"type\":" + std::to_string(record.type) + '}';
    return out;
}

// Carries no model, cpuId or type. HandleDeviceOnline fills in only the id and address, so the
// other members show the record's initial values.
std::string loginReport(const comRegData& record) {
    std::string out;
    appendCommon(out, record, 1);
    out += '}';
    return out;
}
