/*
 * Expands short tokens into the exact log texts the writers should produce, and compares such
 * lists with what was logged. A test runs a writer through callWriter, builds its expectation with
 * expectedMessages and hands both lists to messagesMatch, which goes strictly by position.
 * Per-writer differences in wording sit in the small helpers at the top, so a changed log text is
 * changed here once. The fixture's set-up starts each test with two known devices and empty
 * records.
 */
#include "param_support.h"

#include <map>

#include "scripted_device.h"

namespace paramtest {
namespace {

const char* label(Writer writer) {
    switch (writer) {
        case Writer::kIdleDisplay:
            return "空闲显示设置";
        case Writer::kVolume:
            return "设置设备音量";
        case Writer::kLaneType:
            return "设置出入口类型";
        case Writer::kNoPlate:
            return "设置无牌车";
    }
    return "";
}

// Only the idle display text ends in '*', because that message goes on with the text of the
// exception; the other three are compared whole.
std::string exceptionMessage(Writer writer) {
    switch (writer) {
        case Writer::kIdleDisplay:
            return "空闲显示设置异常：*";
        case Writer::kVolume:
            return "设置设备音量SetDeviceVolume异常！";
        case Writer::kLaneType:
            return "设置出入口类型SetIOType异常！";
        case Writer::kNoPlate:
            return "设置无牌车异常！";
    }
    return "";
}

// The volume message has no function name in front, unlike those of idle display and lane type.
// The no-plate text is a placeholder meant to equal no logged line.
std::string resultMessage(Writer writer, const std::string& code) {
    switch (writer) {
        case Writer::kIdleDisplay:
            return "ControllEmptyDisplayData -> SDKSendCommon -> return_value:" + code;
        case Writer::kVolume:
            return "SDKSendCommon -> return_value:" + code;
        case Writer::kLaneType:
            return "SetIOType -> SDKSendCommon -> return_value:" + code;
        case Writer::kNoPlate:
            return "(no result message)";
    }
    return "";
}

// Meaningful for volume and lane type only; any other writer would get the lane type text.
std::string rangeMessage(Writer writer) {
    return writer == Writer::kVolume ? "设置音量不在1~9范围内，置默认值5"
                                     : "出入口类型不在0~2范围内，置默认值1";
}

// For volume, "before:x" becomes "设置设备音量->修改前syscfgSingle：x". Every writer other than volume gets
// syscfgAll.
std::string sectionLine(Writer writer, const char* when, const std::string& text) {
    const char* section = writer == Writer::kVolume ? "syscfgSingle" : "syscfgAll";
    return std::string(label(writer)) + "->" + when + section + "：" + text;
}

// Returns the text without the writer's label, which the caller puts in front. Events that quote
// the device's answer cannot sit in the fixed table and are built below it.
std::string eventText(const std::string& event, const std::string& answer) {
    static const std::map<std::string, std::string> kFixed = {
        {"E2", "读取设备参数返回值为空"},
        {"E6", "读取设备参数返回值没有syscfgBox字段,置默认值"},
        {"E7", "读取设备参数返回值没有triggerSysEventTime字段,置默认值"},
        {"E8", "读取设备参数返回值没有enableNoPlate字段,置默认值"},
        {"E9", "读取设备参数返回值有enableNoPlate字段,置默认值"},
        {"E11", "读取设备参数返回值没有brightLampBrightSet字段,置默认值"},
        {"E12", "读取设备参数返回值没有hightimeSet字段,置默认值"},
        {"E13", "读取设备参数返回值没有ledBrightSet字段,置默认值"},
        {"E14", "读取设备参数返回值没有lcdBrightSet字段,置默认值"},
        {"E15", "读取设备参数返回值没有volumeSet字段,置默认值"},
        {"E16", "读取设备参数返回值有openModelSet字段,置默认值"},
        {"E17", "读取设备参数返回值，没有openModelSet字段,置默认值"},
    };
    auto it = kFixed.find(event);
    if (it != kFixed.end()) return it->second;
    if (event == "E3") return "读取设备参数返回值没有data字段：" + answer;
    if (event == "E4") return "读取设备参数返回值没有syscfgSingle字段：" + answer;
    if (event == "E5") return "读取设备参数返回值没有syscfgAll字段：" + answer;
    if (event == "E10") return "读取设备参数返回值没有emptyDisplayData字段：" + answer + "增加字段";
    // "E1:12" drops its first three characters and ends in "return_value=12".
    if (event.rfind("E1:", 0) == 0) return "读取设备参数失败：return_value=" + event.substr(3);
    // A mistyped token becomes a visible line in the failure output instead of being dropped from
    // the expectation.
    return "(unknown token " + event + ")";
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix compares unequal and does not throw: "ab" against "abc" gives
    // false. An empty prefix matches everything.
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Uses only the fields that belong to the chosen writer. Content and URL are strings here, so a
// null pointer cannot be passed this way; tests for null call the exported function directly.
int callWriter(const WriterCall& call, const char* device_id, int timeout) {
    switch (call.writer) {
        case Writer::kIdleDisplay:
            return ControllEmptyDisplayData(device_id, call.content.c_str(), timeout);
        case Writer::kVolume:
            return SetDeviceVolume(device_id, call.value, timeout);
        case Writer::kLaneType:
            return SetIOType(device_id, call.value, timeout);
        case Writer::kNoPlate:
            return SetNoPlateUrl(device_id, call.url.c_str(), call.mode, call.scan_time, timeout);
    }
    // Reached only with a value outside the enum.
    return -1;
}

const char* writerName(Writer writer) {
    switch (writer) {
        case Writer::kIdleDisplay:
            return "ControllEmptyDisplayData";
        case Writer::kVolume:
            return "SetDeviceVolume";
        case Writer::kLaneType:
            return "SetIOType";
        case Writer::kNoPlate:
            return "SetNoPlateUrl";
    }
    return "";
}

// Yields one message per token, in token order. Exact tokens are tried first, then those with a
// prefix, and whatever remains is taken as an event.
std::vector<std::string> expectedMessages(Writer writer, const std::string& answer,
                                          const std::vector<std::string>& tokens) {
    std::vector<std::string> out;
    for (const std::string& token : tokens) {
        if (token == "U1") {
            out.push_back("读取设备参数返回值：" + answer);
        } else if (token == "GD") {
            out.push_back("getDeviceParam -> SDKSendCommon -> return_value:0");
        } else if (token == "range") {
            out.push_back(rangeMessage(writer));
        } else if (token == "X") {
            out.push_back(exceptionMessage(writer));
        } else if (startsWith(token, "before:")) {
            // 7 is the length of "before:", and the 6 below that of "after:"; a renamed token
            // needs its number changed too.
            out.push_back(sectionLine(writer, "修改前", token.substr(7)));
        } else if (startsWith(token, "after:")) {
            out.push_back(sectionLine(writer, "修改后", token.substr(6)));
        } else if (startsWith(token, "U5:")) {
            out.push_back(resultMessage(writer, token.substr(3)));
        } else {
            // Only events carry the writer's label: "E2" for idle display gives
            // "空闲显示设置->读取设备参数返回值为空".
            out.push_back(std::string(label(writer)) + "->" + eventText(token, answer));
        }
    }
    return out;
}

::testing::AssertionResult messagesMatch(const std::vector<std::string>& expected,
                                         const std::vector<std::string>& actual) {
    // The sizes are compared first, so actual[i] stays in range in the loop, which also stops at
    // the first difference.
    bool same = expected.size() == actual.size();
    for (std::size_t i = 0; same && i < expected.size(); ++i) {
        const std::string& want = expected[i];
        // The emptiness test protects back(). A message that really ends in '*' cannot be demanded
        // exactly, as the star is always taken as a prefix mark.
        same = !want.empty() && want.back() == '*'
                   ? startsWith(actual[i], want.substr(0, want.size() - 1))
                   : actual[i] == want;
    }
    if (same) return ::testing::AssertionSuccess();
    // Prints both lists in full, since one missing line shifts all those after it.
    auto failure = ::testing::AssertionFailure() << "\nexpected:";
    for (const std::string& line : expected) failure << "\n  " << line;
    failure << "\nactual:";
    for (const std::string& line : actual) failure << "\n  " << line;
    return failure;
}

// Returns copies in sending order, so index 0 is the first attempt and the result outlives a later
// clearSent.
std::vector<fake::SentFrame> framesOf(uint16_t cmd) {
    std::vector<fake::SentFrame> out;
    for (const fake::SentFrame& frame : fake::FakeLink::instance().sent()) {
        if (frame.head.cmd == cmd) out.push_back(frame);
    }
    return out;
}

void ParamsTest::SetUp() {
    // A fatal failure here ends the set-up, and GoogleTest then skips the test body.
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    fake::putDevice(7, "10.0.0.7");
    fake::putDevice(12, "10.0.0.12");
    // Clearing comes last so that nothing logged or sent during set-up counts in a test's exact
    // comparisons.
    fake::FakeLog::clear();
    fake::FakeLink::instance().clearSent();
}

}  // namespace paramtest
