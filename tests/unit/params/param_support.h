// Shared pieces of the parameter tests: the fixture, a uniform way to call the
// four writers, and the expected log texts.
#ifndef SDK_TESTS_UNIT_PARAMS_PARAM_SUPPORT_H
#define SDK_TESTS_UNIT_PARAMS_PARAM_SUPPORT_H

#include <string>
#include <vector>

#include "fakes/sdk_fixture.h"

namespace paramtest {

enum class Writer { kIdleDisplay, kVolume, kLaneType, kNoPlate };

/// One writer with its arguments.
struct WriterCall {
    Writer writer = Writer::kIdleDisplay;
    std::string content = "{}";  // kIdleDisplay
    int value = 5;               // kVolume: volume, kLaneType: lane type
    std::string url = "http://q";
    int mode = 1;
    int scan_time = 10;
};

inline WriterCall idle(std::string content) {
    return {Writer::kIdleDisplay, std::move(content)};
}
inline WriterCall volume(int v) {
    return {Writer::kVolume, "", v};
}
inline WriterCall laneType(int t) {
    return {Writer::kLaneType, "", t};
}
inline WriterCall noPlate(std::string url, int mode = 1, int scan_time = 10) {
    return {Writer::kNoPlate, "", 0, std::move(url), mode, scan_time};
}

/// Calls the exported function.
int callWriter(const WriterCall& call, const char* device_id = "7", int timeout = 1);

const char* writerName(Writer writer);

/// The expected messages (without the "[file:line:function]" prefix) for a
/// list of tokens: "U1", "E1:<code>", "E2" ... "E17" (with the writer's label and,
/// where the event has one, the answer text), "GD" (the reader's Debug line
/// with 0), "range" (the setter's value check), "before:<text>" and
/// "after:<text>" (the setter's section lines), "U5:<code>", and "X" (the
/// writer's exception message; a trailing '*' marks a prefix match).
std::vector<std::string> expectedMessages(Writer writer, const std::string& answer,
                                          const std::vector<std::string>& tokens);

/// Compares messages with expectedMessages' output (a '*' ending is a prefix).
::testing::AssertionResult messagesMatch(const std::vector<std::string>& expected,
                                         const std::vector<std::string>& actual);

/// Frames sent with the given command code.
std::vector<fake::SentFrame> framesOf(uint16_t cmd);

/// SDK initialised, device 7 at 10.0.0.7 and device 12 at 10.0.0.12 registered,
/// logs and sent frames cleared.
class ParamsTest : public ::testing::Test {
  protected:
    void SetUp() override;
};

}  // namespace paramtest

#endif  // SDK_TESTS_UNIT_PARAMS_PARAM_SUPPORT_H
