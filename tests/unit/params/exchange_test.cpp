// The exchanges of the reader and the writers: frames, session ids, retries and
// the codes of every way out.
#include <cstring>
#include <string>
#include <vector>

#include "param_support.h"
#include "scripted_device.h"

namespace paramtest {
namespace {

using fake::FakeLink;
using fake::FakeLog;
using fake::SentFrame;

// The smallest answer each writer can work from: it parses, has a data object and holds no
// sections. The exchange tests expect every writer to answer it with the same body,
// {"syscfgBox":0}.
const std::string kAnswer = R"({"data":{}})";
const std::vector<Writer> kAllWriters = {Writer::kIdleDisplay, Writer::kVolume, Writer::kLaneType,
                                         Writer::kNoPlate};
// Must stay in step with isSetter: these are the writers that read once through getDeviceParam
// before the common read and write.
const std::vector<Writer> kSetters = {Writer::kVolume, Writer::kLaneType, Writer::kNoPlate};

// The volume 5 and lane type 1 lie inside the ranges 1 to 9 and 0 to 2 named by the range
// messages, so no "range" line turns up in the logs compared here.
WriterCall anyCall(Writer writer) {
    switch (writer) {
        case Writer::kIdleDisplay:
            return idle("{}");
        case Writer::kVolume:
            return volume(5);
        case Writer::kLaneType:
            return laneType(1);
        case Writer::kNoPlate:
            return noPlate("u");
    }
    return {};
}

// Tests use this to shift their expectations by one: a setter sends an extra read first and logs
// one extra Debug line, the "GD" token.
bool isSetter(Writer writer) {
    return writer != Writer::kIdleDisplay;
}

// Keeps the order of sending, so comparing the result checks both which frames went out and their
// sequence; 1840 is a read and 1841 a write.
std::vector<uint16_t> cmds() {
    std::vector<uint16_t> out;
    for (const SentFrame& frame : FakeLink::instance().sent()) out.push_back(frame.head.cmd);
    return out;
}

// Both fixtures add nothing to ParamsTest; they only group the tests under two names.
class ReaderTest : public ParamsTest {};
class WriterExchange : public ParamsTest {};

TEST_F(ReaderTest, SendsOneEmptyQueryAndReturnsTheAnswer) {
    ScriptedDevice device;
    device.script(kRead, {ok(kAnswer)});
    std::string answer;
    EXPECT_EQ(SDKManagerTestAccess::sdk().getDeviceParam("7", 1, answer), SDK_OK);
    EXPECT_EQ(answer, kAnswer);
    const auto sent = FakeLink::instance().sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, "10.0.0.7");
    EXPECT_EQ(sent[0].port, 8021);
    EXPECT_EQ(sent[0].head.flag, 0x8000);
    EXPECT_EQ(sent[0].head.msg_class, 0x80);
    EXPECT_EQ(sent[0].head.msg_type, 0x42);
    EXPECT_EQ(sent[0].head.cmd, 1840);
    EXPECT_EQ(sent[0].head.status, 0);
    EXPECT_EQ(sent[0].head.dev_type, 16);
    EXPECT_EQ(sent[0].head.device_id, 7u);
    EXPECT_EQ(sent[0].body, "");
    // The reader logs its result at Debug level even when it succeeds, which is why expected
    // setter logs start with "GD".
    EXPECT_EQ(FakeLog::messages(fake::kDebug),
              std::vector<std::string>{"getDeviceParam -> SDKSendCommon -> return_value:0"});
}

TEST_F(ReaderTest, TimeOutAndRefusalLeaveTheAnswerAlone) {
    std::string answer = "before";
    // SetUp registers devices 7 and 12 only, so 8 is turned away before a frame or a log line is
    // produced.
    EXPECT_EQ(SDKManagerTestAccess::sdk().getDeviceParam("8", 1, answer), SDK_ERR_UNKNOWN_DEVICE);
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    EXPECT_TRUE(FakeLog::messages().empty());
    {
        ScriptedDevice device;  // never answers
        EXPECT_EQ(SDKManagerTestAccess::sdk().getDeviceParam("7", 0, answer), SDK_ERR_TIMEOUT);
    }
    EXPECT_EQ(answer, "before");
    // One frame after a time-out shows that the reader itself does not retry; the retries tested
    // further down belong to the writers.
    EXPECT_EQ(framesOf(kRead).size(), 1u);
    EXPECT_TRUE(FakeLog::has("getDeviceParam -> SDKSendCommon -> return_value:12", fake::kDebug));
}

TEST_F(WriterExchange, EachWriterReadsThenWritesWithFreshSessionIds) {
    for (Writer writer : kAllWriters) {
        SCOPED_TRACE(writerName(writer));
        FakeLink::instance().clearSent();
        // Taken before the call and expected on its first frame, so this helper has to report the
        // next id without using it up.
        const uint32_t first_id = SDKManagerTestAccess::nextSessionId();
        {
            ScriptedDevice device;
            // One scripted answer serves both reads of a setter.
            device.script(kRead, {ok(kAnswer)});
            // The text is not JSON and the call still returns SDK_OK, so the writers do not parse
            // the answer to a write.
            device.script(kWrite, {ok("whatever the device says")});
            EXPECT_EQ(callWriter(anyCall(writer), "7", 5), SDK_OK);
        }
        const auto sent = FakeLink::instance().sent();
        const std::vector<uint16_t> expected_cmds = isSetter(writer)
                                                        ? std::vector<uint16_t>{1840, 1840, 1841}
                                                        : std::vector<uint16_t>{1840, 1841};
        ASSERT_EQ(cmds(), expected_cmds);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            // Ids rise by one per frame: a setter uses first_id, first_id + 1 and first_id + 2,
            // the idle display writer only the first two.
            EXPECT_EQ(sent[i].head.session_id, first_id + i);
            EXPECT_EQ(sent[i].head.msg_type, sent[i].head.cmd == 1840 ? 0x42 : 0x43);
            EXPECT_EQ(sent[i].head.msg_class, 0x80);
            EXPECT_EQ(sent[i].head.flag, 0x8000);
            EXPECT_EQ(sent[i].head.dev_type, 16);
            EXPECT_EQ(sent[i].head.device_id, 7u);
            EXPECT_EQ(sent[i].ip, "10.0.0.7");
            EXPECT_EQ(sent[i].port, 8021);
            EXPECT_EQ(sent[i].body, sent[i].head.cmd == 1840 ? "" : R"({"syscfgBox":0})");
        }
        // An answered request must not stay behind in the table of waiting ones.
        EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
    }
}

TEST_F(WriterExchange, ReadRetriedOnceWithTheSameSessionAfterAPause) {
    // A time-out first (one second), then a refused answer, then success.
    struct Case {
        Writer writer;
        Reply first_failure;
    };
    // Only one case is silent, because it costs the full one-second time-out; a refusal comes back
    // at once.
    for (const Case& c : {Case{Writer::kIdleDisplay, silent()}, Case{Writer::kVolume, refused()},
                          Case{Writer::kNoPlate, refused()}}) {
        SCOPED_TRACE(writerName(c.writer));
        FakeLink::instance().clearSent();
        ScriptedDevice device;
        const Reply first_read = ok(kAnswer);
        if (isSetter(c.writer)) {
            // A setter's first read is not retried, as SetterFirstReadFailureIsReturned shows, so
            // the failure has to be placed on its second read.
            device.script(kRead, {first_read, c.first_failure, ok(kAnswer)});
        } else {
            device.script(kRead, {c.first_failure, ok(kAnswer)});
        }
        device.script(kWrite, {ok("")});
        EXPECT_EQ(callWriter(anyCall(c.writer), "7", 1), SDK_OK);
        const auto reads = framesOf(kRead);
        // Index of the failed read. For a setter, reads[0] is its first read, reads[1] fails and
        // reads[2] is the retry, three in all; the idle display writer has only reads[0] and
        // reads[1].
        const std::size_t retry = isSetter(c.writer) ? 1 : 0;
        ASSERT_EQ(reads.size(), retry + 2);
        EXPECT_EQ(reads[retry].head.session_id, reads[retry + 1].head.session_id);
        // Compares the whole header byte for byte, so a retry that changed any field, not just the
        // session id, would fail here.
        EXPECT_EQ(std::memcmp(&reads[retry].head, &reads[retry + 1].head, sizeof(ZIRU_HEAD_Para)),
                  0);
        // The send times cover every frame, but the reads all go out before the write, so an index
        // into reads also fits here.
        const auto times = device.sendTimes();
        // In the silent case the gap also contains the one-second wait, so it is the refused cases
        // that measure the pause itself.
        EXPECT_GE(times[retry + 1] - times[retry], std::chrono::milliseconds(100));
        ASSERT_EQ(framesOf(kWrite).size(), 1u);
        // The session id is reused only within a retry; the write that follows takes a new one.
        EXPECT_NE(framesOf(kWrite)[0].head.session_id, reads[retry].head.session_id);
        // A read that succeeds at the second attempt logs nothing of its own.
        for (const std::string& line : FakeLog::messages(fake::kError)) {
            EXPECT_EQ(line.find("读取设备参数失败"), std::string::npos) << line;
        }
    }
}

TEST_F(WriterExchange, ReadFailingTwiceLogsTheSecondResultAndWritesNothing) {
    for (Writer writer : kAllWriters) {
        SCOPED_TRACE(writerName(writer));
        FakeLink::instance().clearSent();
        FakeLog::clear();
        // Answers must arrive inside the send, since the call below uses a time-out of 0 and a
        // setter's first read still has to succeed.
        ScriptedDevice device(ScriptedDevice::Delivery::kInsideSend);
        if (isSetter(writer)) {
            // The two failures differ on purpose: the refusal comes first and the time-out second,
            // so the code 12 in the result and in "E1:12" can only come from the second attempt.
            device.script(kRead, {ok(kAnswer), refused(), silent()});
        } else {
            device.script(kRead, {refused(), silent()});
        }
        EXPECT_EQ(callWriter(anyCall(writer), "7", 0), SDK_ERR_TIMEOUT);
        EXPECT_TRUE(framesOf(kWrite).empty());
        std::vector<std::string> tokens = {"E1:12"};
        // The order matters because messagesMatch compares by position, and the first read logs
        // before the common read fails.
        if (isSetter(writer)) tokens.insert(tokens.begin(), "GD");
        EXPECT_TRUE(messagesMatch(expectedMessages(writer, "", tokens), FakeLog::messages()));
    }
}

TEST_F(WriterExchange, WriteRetriedOnceAndTheSecondResultReturned) {
    // Answers come inside the send, so a time-out of 0 gives 12 only when the
    // device stays silent.
    struct Case {
        Reply second;
        int code;
    };
    for (Writer writer : kAllWriters) {
        for (const Case& c : {Case{ok(""), SDK_OK}, Case{silent(), SDK_ERR_TIMEOUT}}) {
            SCOPED_TRACE(std::string(writerName(writer)) + " " + std::to_string(c.code));
            FakeLink::instance().clearSent();
            FakeLog::clear();
            ScriptedDevice device(ScriptedDevice::Delivery::kInsideSend);
            device.script(kRead, {ok(kAnswer)});
            // The refusal forces the second attempt, whose result alone decides the code returned.
            device.script(kWrite, {refused(), c.second});
            EXPECT_EQ(callWriter(anyCall(writer), "7", 0), c.code);
            const auto writes = framesOf(kWrite);
            ASSERT_EQ(writes.size(), 2u);
            EXPECT_EQ(std::memcmp(&writes[0].head, &writes[1].head, sizeof(ZIRU_HEAD_Para)), 0);
            EXPECT_EQ(writes[0].body, writes[1].body);
            const auto times = device.sendTimes();
            // The writes are the last two frames in either sequence: read, write, write for the
            // idle display writer, and read, read, write, write for a setter. Counting from the
            // end therefore suits both.
            EXPECT_GE(times.back() - times[times.size() - 2], std::chrono::milliseconds(100));
            const auto debug = FakeLog::messages(fake::kDebug);
            // For kNoPlate this yields a placeholder that no log line equals, so logged stays
            // false for that writer.
            const auto u5 = expectedMessages(writer, "", {"U5:" + std::to_string(c.code)});
            const bool logged = !debug.empty() && debug.back() == u5[0];
            EXPECT_EQ(logged, writer != Writer::kNoPlate);
            // Worked through: volume and lane type give 1 + 1 = 2 lines, no-plate 1 + 0 = 1 and
            // idle display 0 + 1 = 1.
            EXPECT_EQ(debug.size(), (isSetter(writer) ? 1u : 0u) + (logged ? 1u : 0u));
        }
    }
}

TEST_F(WriterExchange, WriteSucceedingAtOnceLogsNoResultMessage) {
    ScriptedDevice device;
    device.script(kRead, {ok(kAnswer)});
    device.script(kWrite, {ok("")});
    EXPECT_EQ(callWriter(laneType(1)), SDK_OK);
    // The single line comes from the setter's first read. The writer's own "U5" result line
    // appears only after a retry, as the test above expects.
    EXPECT_EQ(FakeLog::messages(fake::kDebug),
              std::vector<std::string>{"getDeviceParam -> SDKSendCommon -> return_value:0"});
}

TEST_F(WriterExchange, AdmissionRefusedBeforeAnythingIsSent) {
    for (Writer writer : kAllWriters) {
        SCOPED_TRACE(writerName(writer));
        EXPECT_EQ(callWriter(anyCall(writer), "8"), SDK_ERR_UNKNOWN_DEVICE);
    }
    // Admission comes before the argument checks.
    EXPECT_EQ(ControllEmptyDisplayData("8", "{", 1), SDK_ERR_UNKNOWN_DEVICE);
    // For a registered device the same null content gives SDK_ERR_DISPLAY_JSON, so the code
    // returned tells which check ran first.
    EXPECT_EQ(ControllEmptyDisplayData("8", nullptr, 1), SDK_ERR_UNKNOWN_DEVICE);
    EXPECT_EQ(SetNoPlateUrl("8", nullptr, 1, 1, 1), SDK_ERR_UNKNOWN_DEVICE);
    // Has to come after the checks with device 8, because from here on every call ends with the
    // not-initialised code, even for device 7, which SetUp registered.
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    for (Writer writer : kAllWriters) {
        SCOPED_TRACE(writerName(writer));
        EXPECT_EQ(callWriter(anyCall(writer), "7"), SDK_ERR_NOT_INITIALISED);
    }
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    EXPECT_TRUE(FakeLog::messages().empty());
}

TEST_F(WriterExchange, ArgumentChecksSendNothing) {
    // One level more than the 256 that ContentAtTheNestingLimitIsStored accepts.
    const std::string deep(257, '[');
    // In turn: an object cut short, no text, only a blank, a valid object followed by more text,
    // and a cut-off null. Content must be exactly one complete JSON value.
    for (const char* content : {"{", "", " ", "{\"a\":1} x", "nul"}) {
        EXPECT_EQ(ControllEmptyDisplayData("7", content, 1), SDK_ERR_DISPLAY_JSON) << content;
    }
    EXPECT_EQ(ControllEmptyDisplayData("7", nullptr, 1), SDK_ERR_DISPLAY_JSON);
    EXPECT_EQ(ControllEmptyDisplayData("7", (deep + std::string(257, ']')).c_str(), 1),
              SDK_ERR_DISPLAY_JSON);
    // A null URL has its own code, unlike null display content, which counts as bad JSON.
    EXPECT_EQ(SetNoPlateUrl("7", nullptr, 1, 1, 1), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    EXPECT_TRUE(FakeLog::messages().empty());
}

TEST_F(WriterExchange, ContentAtTheNestingLimitIsStored) {
    ScriptedDevice device(ScriptedDevice::Delivery::kInsideSend);
    device.script(kRead, {ok(R"({"data":{"syscfgSingle":{"emptyDisplayData":1}}})")});
    device.script(kWrite, {ok("")});
    const std::string content = std::string(256, '[') + std::string(256, ']');
    EXPECT_EQ(ControllEmptyDisplayData("7", content.c_str(), 1), SDK_OK);
    ASSERT_EQ(framesOf(kWrite).size(), 1u);
    // The 512 brackets must appear unbroken in the body, so the content is stored as nested JSON
    // and written without spaces.
    EXPECT_NE(framesOf(kWrite)[0].body.find(content), std::string::npos);
}

TEST_F(WriterExchange, EmptyAnswers) {
    for (Writer writer : kAllWriters) {
        SCOPED_TRACE(writerName(writer));
        FakeLink::instance().clearSent();
        FakeLog::clear();
        ScriptedDevice device;
        if (isSetter(writer)) {
            // The first answer must parse, or the setter would stop before reaching the read under
            // test.
            device.script(kRead, {ok(kAnswer), ok("")});  // the frame's read is empty
        } else {
            device.script(kRead, {ok("")});
        }
        // The same empty answer maps to different codes for the setters and for the idle display
        // writer.
        EXPECT_EQ(callWriter(anyCall(writer)),
                  isSetter(writer) ? SDK_ERR_PARAM_EMPTY : SDK_ERR_DISPLAY_EMPTY);
        EXPECT_TRUE(framesOf(kWrite).empty());
        std::vector<std::string> tokens = {"E2"};
        if (isSetter(writer)) tokens.insert(tokens.begin(), "GD");
        EXPECT_TRUE(messagesMatch(expectedMessages(writer, "", tokens), FakeLog::messages()));
    }
}

TEST_F(WriterExchange, SetterFirstReadEmptyOrNotJsonEndsWithoutFrame) {
    struct Case {
        std::string first_answer;
        int code;
    };
    for (Writer writer : kSetters) {
        for (const Case& c : {Case{"", SDK_ERR_PARAM_EMPTY}, Case{"{oops", SDK_ERR_PARAM_JSON}}) {
            SCOPED_TRACE(std::string(writerName(writer)) + " '" + c.first_answer + "'");
            FakeLink::instance().clearSent();
            FakeLog::clear();
            ScriptedDevice device;
            // The second answer would let the setter go on; the single 1840 expected below shows
            // that it is never asked for.
            device.script(kRead, {ok(c.first_answer), ok(kAnswer)});
            EXPECT_EQ(callWriter(anyCall(writer)), c.code);
            EXPECT_EQ(cmds(), std::vector<uint16_t>{1840});
            // Only the reader's line is expected: the setter returns the code without logging a
            // message of its own.
            EXPECT_TRUE(messagesMatch(expectedMessages(writer, "", {"GD"}), FakeLog::messages()));
        }
    }
}

TEST_F(WriterExchange, SetterFirstReadFailureIsReturned) {
    ScriptedDevice device;
    device.script(kRead, {refused()});
    // One attempt only, and its code is passed on unchanged, whereas the common read gets a second
    // try.
    EXPECT_EQ(SetIOType("7", 1, 1), SDK_ERR_DEVICE_STATUS);
    EXPECT_EQ(cmds(), std::vector<uint16_t>{1840});
}

TEST_F(WriterExchange, AnswerThatIsNotJsonOrTooDeepEndsWith15) {
    // 300 arrays inside an object make 301 levels. The text is well formed, so only its depth can
    // make it fail.
    const std::string deep = R"({"data":)" + std::string(300, '[') + std::string(300, ']') + "}";
    for (const std::string& answer : {std::string("{\"data\":"), std::string("\xff"), deep}) {
        for (Writer writer : kAllWriters) {
            // Cuts the trace to 12 characters, since the deep answer is 609 long.
            SCOPED_TRACE(std::string(writerName(writer)) + " " + answer.substr(0, 12));
            FakeLink::instance().clearSent();
            FakeLog::clear();
            ScriptedDevice device(ScriptedDevice::Delivery::kInsideSend);
            // The setters' first read must parse for the frame to run.
            if (isSetter(writer)) {
                device.script(kRead, {ok(kAnswer), ok(answer)});
            } else {
                device.script(kRead, {ok(answer)});
            }
            // The same kind of bad answer gives SDK_ERR_PARAM_JSON on a setter's first read but
            // the exception code here, where parsing throws inside the common part.
            EXPECT_EQ(callWriter(anyCall(writer)), SDK_ERR_EXCEPTION);
            EXPECT_TRUE(framesOf(kWrite).empty());
            std::vector<std::string> tokens = {"X"};
            if (isSetter(writer)) tokens.insert(tokens.begin(), "GD");
            EXPECT_TRUE(messagesMatch(expectedMessages(writer, "", tokens), FakeLog::messages()));
        }
    }
}

TEST_F(WriterExchange, IdleDisplayExceptionNamesTheParseError) {
    ScriptedDevice device;
    device.script(kRead, {ok("{\"data\":")});
    EXPECT_EQ(ControllEmptyDisplayData("7", "1", 1), SDK_ERR_EXCEPTION);
    const auto errors = FakeLog::messages(fake::kError);
    ASSERT_EQ(errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the text comes from the JSON library and is left open.
    EXPECT_EQ(errors[0].rfind("空闲显示设置异常：[json.exception.parse_error", 0), 0u) << errors[0];
}

TEST_F(WriterExchange, TextNotValidUtf8FailsBeforeTheWrite) {
    struct Case {
        const char* name;
        WriterCall call;
        const char* device_id;
    };
    // \xC3 opens a two-byte UTF-8 sequence and '(' cannot continue it. The bracket also ends the
    // hex escape, which a hex digit would extend.
    const std::string bad_url = std::string("http://a/\xC3(");
    for (const Case& c : {Case{"URL", noPlate(bad_url), "7"},
                          Case{"device id text in a default", idle("1"), "7\xFF"},
                          Case{"device id text, lane type", laneType(1), "7\xFF"}}) {
        SCOPED_TRACE(c.name);
        FakeLink::instance().clearSent();
        FakeLog::clear();
        ScriptedDevice device;
        // The section is present but empty, so missing fields are filled with defaults, which is
        // how the device id text gets into the document.
        device.script(kRead, {ok(R"({"data":{"syscfgSingle":{}}})")});
        device.script(kWrite, {ok("")});
        EXPECT_EQ(callWriter(c.call, c.device_id), SDK_ERR_EXCEPTION);
        EXPECT_TRUE(framesOf(kWrite).empty());
        // Looks at errors only, so the Debug line of a setter's first read does not upset the
        // count.
        const auto errors = FakeLog::messages(fake::kError);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(messagesMatch(expectedMessages(c.call.writer, "", {"X"}), errors));
    }
}

}  // namespace
}  // namespace paramtest
