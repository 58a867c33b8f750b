/*
 * Builds the headers and fixed texts that a simulated device sends or expects, and judges the
 * SDK's answers against them. expectationFor settles, when a request goes out, what has to come
 * back; once the answer arrives, answerHeaderMatches and answerBodyMatches compare it with the
 * stored header and expectation. Bodies are compared as plain text, so another member order or an
 * extra space makes an answer wrong. The functions share no changing state.
 */
#include "lanesim/protocol.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <map>

namespace lanesim {

namespace {

// The status is a hexadecimal literal, which JSON does not allow, so this text is copied and
// compared as it stands and cannot go through a JSON parser.
const char kAckObject[] = R"({"status":0x4F4B,"message":"OK"})";

// "YYYY-MM-DD HH:MM:SS": digits with separators at fixed places.
bool looksLikeLocalTime(const std::string& t) {
    // The check covers the shape only: 2024-99-99 99:99:99 passes. sizeof counts the terminating
    // zero, hence the minus 1, which leaves 19 characters.
    static const char kPattern[] = "dddd-dd-dd dd:dd:dd";
    if (t.size() != sizeof(kPattern) - 1) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(t[i])) != 0;
        if (kPattern[i] == 'd' ? !digit : t[i] != kPattern[i]) return false;
    }
    return true;
}

bool isRecord(uint16_t code) {
    return code == req::kInRecord || code == req::kOutRecord;
}

}  // namespace

std::string codeName(uint16_t code) {
    static const std::map<uint16_t, const char*> kNames = {
        {req::kRegister, "register"},
        {req::kTime, "time-request"},
        {req::kStatus, "status"},
        {req::kEvent, "event"},
        {req::kLogin, "login"},
        {req::kInRecord, "entry-record"},
        {req::kOutRecord, "exit-record"},
        {req::kCharge, "payment"},
        {req::kAuth, "auth-request"},
        {cmd::kSearch, "search"},
        {cmd::kDeviceIp, "set-device-ip"},
        {cmd::kSubDevPool, "sub-device-pool"},
        {cmd::kRestart, "restart"},
        {cmd::kSetClock, "set-clock"},
        {cmd::kReadParams, "read-params"},
        {cmd::kWriteParams, "write-params"},
        {cmd::kHttpParam, "http-param"},
        {cmd::kPhoto, "photo"},
        {cmd::kGate, "gate"},
        {cmd::kMasterIp, "set-master-ip"},
        {cmd::kCarport, "free-spaces"},
        {cmd::kPayInfo, "pay-info"},
        {cmd::kDisplay, "display"},
        {cmd::kTicket, "ticket-info"},
        {cmd::kCancelEvent, "cancel-event"},
        {cmd::kAuthResult, "auth-result"},
    };
    const auto it = kNames.find(code);
    return it != kNames.end() ? it->second : std::to_string(code);
}

// Count 1 gives an array with one object, which is a different text from the bare object for count
// 0.
std::string ackBody(int count) {
    if (count <= 0) return kAckObject;
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += kAckObject;
    }
    out += ']';
    return out;
}

Expectation expectationFor(uint16_t request_code, const std::string& body) {
    Expectation e;
    if (request_code == req::kAuth) {
        e.kind = Expectation::Kind::kNothing;
    } else if (request_code == req::kTime) {
        e.kind = Expectation::Kind::kTimeAnswer;
    } else if (isRecord(request_code)) {
        // Parsing is told not to throw. A malformed body gives a value that is no array, so
        // ack_count stays 0 and the single form is expected; an empty array has size 0 and ends
        // the same way.
        const auto doc = nlohmann::json::parse(body, nullptr, false);
        if (doc.is_array()) e.ack_count = static_cast<int>(doc.size());
    }
    return e;
}

bool answerHeaderMatches(const ZIRU_HEAD_Para& request, const ZIRU_HEAD_Para& answer) {
    return answer.cmd == request.cmd && answer.session_id == request.session_id &&
           answer.device_id == request.device_id && answer.status == kStatusOk;
}

bool answerBodyMatches(const Expectation& expected, uint32_t device_id, const std::string& body) {
    switch (expected.kind) {
        case Expectation::Kind::kAck:
            return body == ackBody(expected.ack_count);
        case Expectation::Kind::kTimeAnswer: {
            // The device id is written as a signed number: 4294967295 is expected as -1.
            const std::string prefix = R"({"status":0x4F4B,"message":"OK","deviceId":)" +
                                       std::to_string(static_cast<int32_t>(device_id)) +
                                       R"(,"data":{"time":")";
            const std::string suffix = R"(","millisecond":0}})";
            // This test must come first: it makes the fixed offsets below valid and leaves exactly
            // 19 characters between prefix and suffix for the time.
            if (body.size() != prefix.size() + 19 + suffix.size()) return false;
            return body.compare(0, prefix.size(), prefix) == 0 &&
                   body.compare(prefix.size() + 19, suffix.size(), suffix) == 0 &&
                   looksLikeLocalTime(body.substr(prefix.size(), 19));
        }
        case Expectation::Kind::kNothing:
            return false;
    }
    return false;
}

ZIRU_HEAD_Para requestHeader(uint16_t code, uint8_t dev_type, uint32_t device_id,
                             uint32_t session_id) {
    ZIRU_HEAD_Para h{};
    h.flag = 0x8000;
    // An entry record (2112) gets 0x08, a login (1956) gets 0x80.
    h.msg_class = code >= 2000 ? 0x08 : 0x80;
    h.msg_type = 0x43;
    h.cmd = code;
    // Status 0 marks a request; SimDevice::onFrame tells commands from answers by the same rule.
    h.status = 0;
    h.dev_type = dev_type;
    h.device_id = device_id;
    h.session_id = session_id;
    return h;
}

ZIRU_HEAD_Para answerHeader(const ZIRU_HEAD_Para& command, uint16_t status) {
    // Copying the whole header echoes the session and device id, by which the sender can match the
    // answer.
    ZIRU_HEAD_Para h = command;
    h.status = status;
    return h;
}

}  // namespace lanesim
