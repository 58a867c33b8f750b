// Command codes, header bytes and fixed texts that a lane device exchanges
// with the SDK, and the checks a device makes on the SDK's answers.
#ifndef LANESIM_PROTOCOL_H
#define LANESIM_PROTOCOL_H

#include <cstdint>
#include <string>

#include "zedurov/ziru_link.h"

namespace lanesim {

/// Status of every answer ("OK" as two ASCII bytes).
inline constexpr uint16_t kStatusOk = 0x4F4B;

/// Requests a device sends to the SDK.
namespace req {
inline constexpr uint16_t kRegister = 1797;
inline constexpr uint16_t kTime = 1832;
inline constexpr uint16_t kStatus = 1908;
inline constexpr uint16_t kEvent = 1928;
inline constexpr uint16_t kLogin = 1956;
inline constexpr uint16_t kInRecord = 2112;
inline constexpr uint16_t kOutRecord = 2113;
inline constexpr uint16_t kCharge = 2171;
inline constexpr uint16_t kAuth = 2175;
}  // namespace req

/// Commands the SDK sends to a device.
namespace cmd {
inline constexpr uint16_t kSearch = 1793;
inline constexpr uint16_t kDeviceIp = 1795;
inline constexpr uint16_t kSubDevPool = 1801;
inline constexpr uint16_t kRestart = 1813;
inline constexpr uint16_t kSetClock = 1827;
inline constexpr uint16_t kReadParams = 1840;
inline constexpr uint16_t kWriteParams = 1841;
inline constexpr uint16_t kHttpParam = 1843;
inline constexpr uint16_t kPhoto = 1888;
inline constexpr uint16_t kGate = 1909;
inline constexpr uint16_t kMasterIp = 1954;
inline constexpr uint16_t kCarport = 2099;
inline constexpr uint16_t kPayInfo = 2100;
inline constexpr uint16_t kDisplay = 2108;
inline constexpr uint16_t kTicket = 2173;
inline constexpr uint16_t kCancelEvent = 2174;
inline constexpr uint16_t kAuthResult = 2176;
}  // namespace cmd

/// Short lower-case name of a request or command code, or its decimal text.
std::string codeName(uint16_t code);

/// The acknowledgement body for count 0 (single form) or n >= 1 (array form).
std::string ackBody(int count);

/// What a device expects back for one of its requests.
struct Expectation {
    enum class Kind { kAck, kTimeAnswer, kNothing };
    Kind kind = Kind::kAck;
    int ack_count = 0;  // 0: single form, n: array form with n objects
};

/// The expectation for a request with this code and body: records that are a
/// non-empty JSON array expect the array form, authorisation requests nothing.
Expectation expectationFor(uint16_t request_code, const std::string& body);

/// True when the answer header echoes the request (code, device id, session id)
/// with status OK.
bool answerHeaderMatches(const ZIRU_HEAD_Para& request, const ZIRU_HEAD_Para& answer);

/// True when body is exactly the acknowledgement body for the expectation, or
/// the time answer for this device id with a 19-character local time.
bool answerBodyMatches(const Expectation& expected, uint32_t device_id, const std::string& body);

/// A request header as devices send it.
ZIRU_HEAD_Para requestHeader(uint16_t code, uint8_t dev_type, uint32_t device_id,
                             uint32_t session_id);

/// The answer header to a command: the command's header with the given status.
ZIRU_HEAD_Para answerHeader(const ZIRU_HEAD_Para& command, uint16_t status);

}  // namespace lanesim

#endif  // LANESIM_PROTOCOL_H
