// Status, payment, business-event, pass-authorisation, record and time messages.
#include <cstring>
#include <ctime>

#include "messages_fixture.h"

using fake::Callbacks;
using fake::FakeLink;
using fake::FakeLog;
using msgtest::kAck;
using msgtest::MessagesTest;

namespace {

// Follows requests from the fake link through their handlers to the application callback, the
// acknowledgement and the log. Most tests deliver a request, call drain so that the handler has
// finished, and then read the three recorders, which are cleared between rounds because they
// accumulate. Status, charge and event bodies pass unparsed, records are parsed and counted, and
// time requests are answered without a callback. Exact log lists are compared through
// infoAndDebug, which leaves out Error lines and the time answer's own lines, so those cannot
// disturb the comparison.
std::vector<std::string> infoAndDebug() {
    std::vector<std::string> out;
    for (const fake::LogLine& line : FakeLog::lines()) {
        if (line.priority != fake::kError &&
            line.message.find("Response Current Time") == std::string::npos) {
            out.push_back(line.message);
        }
    }
    return out;
}

}  // namespace

TEST_F(MessagesTest, PassThroughRelaysHandTheBodyOnByteForByteThenAcknowledge) {
    // The body sent with these is deliberately not JSON: a relay that parsed it would fail here.
    const struct {
        uint16_t cmd;
        std::string kind;
        std::vector<std::string> lines;
    } relays[] = {
        {1908,
         "status",
         {"status_callback_->deviceId=12, session_id=77---begin",
          "status_callback_->deviceId=12, session_id=77---end\n状态回调：{not json"}},
        {2171,
         "charge",
         {"charge_callback_->deviceId=12, session_id=77---begin",
          "charge_callback_->deviceId=12, session_id=77---end \n付款信息： {not json"}},
        {1928,
         "bus_event",
         {"bus_event_callback_->deviceId=12, session_id=77---begin",
          "bus_event_callback_->deviceId=12, session_id=77---end \n业务事件信息上传 ： {not json"}},
    };
    for (const auto& relay : relays) {
        SCOPED_TRACE(relay.kind);
        Callbacks::clear();
        FakeLink::instance().clearSent();
        FakeLog::clear();
        msgtest::deliverRequest(relay.cmd, "{not json", 12, 77);
        msgtest::drain();
        const auto calls = Callbacks::callsOf(relay.kind);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].device_id, "12");
        EXPECT_EQ(calls[0].text, "{not json");
        // "{not json" is 9 bytes; the length excludes a terminating null.
        EXPECT_EQ(calls[0].length, 9u);
        const auto frames = msgtest::sentToDevices();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].body, kAck);
        EXPECT_EQ(frames[0].head.cmd, relay.cmd);
        EXPECT_EQ(infoAndDebug(), relay.lines);
        EXPECT_TRUE(msgtest::errors().empty());
    }
}

TEST_F(MessagesTest, PassAuthorisationReachesTheApplicationWithoutAcknowledgement) {
    msgtest::deliverRequest(2175, R"({"plate":"京A1"})", 3, 5);
    msgtest::drain();
    const auto calls = Callbacks::callsOf("auth");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].device_id, "3");
    EXPECT_EQ(calls[0].text, R"({"plate":"京A1"})");
    // Unlike the relays above, this command must send nothing back by itself.
    EXPECT_TRUE(msgtest::sentToDevices().empty());
    EXPECT_EQ(infoAndDebug(), (std::vector<std::string>{"auth_callback_->deviceId=3---begin",
                                                        "auth_callback_->deviceId=3---end"}));
}

TEST_F(MessagesTest, RecordsReachTheApplicationAsAnArray) {
    const std::string obj = kAck;
    // A body that is not an array is wrapped in brackets with its own spacing kept, so " 42 "
    // becomes "[ 42 ]", and is acknowledged with the bare object. An array goes on unchanged and
    // gets one object per element: three records give three. An empty array has count 0 and so
    // also gets the bare object.
    const struct {
        std::string body;
        std::string text;  // what the callback receives
        std::string ack;
    } cases[] = {
        {R"({ "plate" : "A1", "b":1 })", R"([{ "plate" : "A1", "b":1 }])", obj},
        {R"([{"p":1}, {"p":2},{"p":3}])", R"([{"p":1}, {"p":2},{"p":3}])",
         "[" + obj + "," + obj + "," + obj + "]"},
        {"[{\"p\":1}]", "[{\"p\":1}]", "[" + obj + "]"},
        {"[]", "[]", obj},
        {" 42 ", "[ 42 ]", obj},
        {R"("text")", R"(["text"])", obj},
    };
    for (const uint16_t cmd : {uint16_t{2112}, uint16_t{2113}}) {
        const std::string kind = cmd == 2112 ? "in_record" : "out_record";
        for (const auto& c : cases) {
            SCOPED_TRACE(kind + " " + c.body);
            Callbacks::clear();
            FakeLink::instance().clearSent();
            msgtest::deliverRequest(cmd, c.body, 8, 19);
            msgtest::drain();
            const auto calls = Callbacks::callsOf(kind);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].device_id, "8");
            EXPECT_EQ(calls[0].text, c.text);
            // The length covers the added brackets: " 42 " has 4 bytes, but the callback is told
            // 6.
            EXPECT_EQ(calls[0].length, c.text.size());
            const auto frames = msgtest::sentToDevices();
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].body, c.ack);
            EXPECT_EQ(frames[0].head.cmd, cmd);
            EXPECT_EQ(frames[0].head.session_id, 19u);
        }
    }
    // The log is not cleared between the rounds, so lines from every case can be looked up here.
    EXPECT_TRUE(FakeLog::has("车场入场记录data = []", fake::kDebug));
    EXPECT_TRUE(FakeLog::has("车场出场记录data = []", fake::kDebug));
    EXPECT_TRUE(
        FakeLog::has("in_record_callback_->deviceId=8, session_id=19---begin", fake::kInfo));
    EXPECT_TRUE(FakeLog::has("out_record_callback_->deviceId=8, session_id=19---end", fake::kInfo));
    EXPECT_TRUE(msgtest::errors().empty());
}

TEST_F(MessagesTest, InvalidRecordsAreLoggedNotPassedOnNorAcknowledged) {
    // Used once unclosed and once properly closed. The closed form is well-formed JSON, so only
    // its depth can get it refused; a recursive parser without a limit could run out of stack on
    // it.
    const std::string deep(100000, '[');
    for (const std::string& body :
         {std::string("{\"p\":"), std::string("[1] [2]"), deep, deep + std::string(100000, ']')}) {
        FakeLog::clear();
        msgtest::deliverRequest(2112, body);
        msgtest::deliverRequest(2113, body);
        msgtest::drain();
        // One error per command, in the order of delivery, so a bad entry record does not stop the
        // exit record behind it from being handled.
        EXPECT_EQ(msgtest::errors(),
                  (std::vector<std::string>{"处理入场结果HandleInRecord异常！",
                                            "处理出场结果HandleOutRecord异常！"}));
    }
    EXPECT_TRUE(Callbacks::calls().empty());
    EXPECT_TRUE(msgtest::sentToDevices().empty());
}

TEST_F(MessagesTest, TimeRequestIsAnsweredWithTheLocalTime) {
    // The body shows the id as a signed 32-bit number, so 4294967295 appears as -1, while the log
    // line checked below shows it unsigned.
    const struct {
        uint32_t id;
        std::string shown;
    } cases[] = {{7, "7"}, {4294967295u, "-1"}, {2147483648u, "-2147483648"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        FakeLink::instance().clearSent();
        FakeLog::clear();
        const ZIRU_HEAD_Para head = fake::makeHead(1832, 0, c.id, 3333);
        // The body is no JSON and has no effect on the answer. Port 8023 differs from the usual
        // 8021 to show that the answer goes back to the port the request came with.
        FakeLink::instance().deliver(8023, head, "anything", msgtest::kDeviceIp);
        ASSERT_EQ(FakeLink::instance().waitForSent(1).size(), 1u);
        const fake::SentFrame frame = FakeLink::instance().sent()[0];
        ZIRU_HEAD_Para expected = head;
        expected.status = kStatusOk;
        EXPECT_EQ(std::memcmp(&frame.head, &expected, sizeof expected), 0);
        EXPECT_EQ(frame.port, 8023);
        const std::string before = "{\"status\":0x4F4B,\"message\":\"OK\",\"deviceId\":" + c.shown +
                                   ",\"data\":{\"time\":\"";
        const std::string after = "\",\"millisecond\":0}}";
        // The time takes 19 characters, 10 for the date, a space and 8 for the clock, so the text
        // around it can be compared exactly while the time itself varies.
        ASSERT_EQ(frame.body.size(), before.size() + 19 + after.size()) << frame.body;
        EXPECT_EQ(frame.body.substr(0, before.size()), before);
        EXPECT_EQ(frame.body.substr(before.size() + 19), after);
        const std::string time = frame.body.substr(before.size(), 19);
        std::tm parsed{};
        const char* end = strptime(time.c_str(), "%Y-%m-%d %H:%M:%S", &parsed);
        ASSERT_NE(end, nullptr) << time;
        // strptime stops after the seconds; reaching the terminator proves that nothing follows
        // them.
        EXPECT_EQ(*end, '\0') << time;
        // The longest body is the one with "-2147483648": 43 characters up to the id, 11 for the
        // id, 17 up to the time, 19 for the time and 19 after it make 109.
        EXPECT_LE(frame.body.size(), 109u);
        // Waits, because the frame can be seen before the handler has written its closing line.
        EXPECT_TRUE(FakeLog::waitFor("Response Current Time->deviceId=" + std::to_string(c.id) +
                                     ", session_id=3333---end "));
    }
    EXPECT_TRUE(Callbacks::calls().empty());
}

TEST_F(MessagesTest, FailedTimeAnswerIsLogged) {
    FakeLink::instance().setSendResult(0);
    msgtest::deliverRequest(1832, "", 7, 5);
    // The closing line is written even though the send failed, so it is no sign of success; the
    // Error line is.
    EXPECT_TRUE(FakeLog::waitFor("Response Current Time->deviceId=7, session_id=5---end "));
    EXPECT_TRUE(FakeLog::has(
        "ResponseDataIssue()->ziRU_TcpSendBy_IPPORT发送失败ret=0，ip=10.0.0.9,port=8021,cmd=1832",
        fake::kError));
}

namespace {

// Each record is 7 bytes, so n records with their commas and brackets take 8n + 1 bytes; n = 0
// gives "[]".
std::string recordArray(std::size_t n) {
    std::string body = "[";
    for (std::size_t i = 0; i < n; ++i) body += i == 0 ? "{\"p\":1}" : ",{\"p\":1}";
    return body + "]";
}

/// The function named in a whole line's "[file:line:function]" prefix.
std::string functionOf(const std::string& line) {
    // The first bracket closes the prefix, so brackets in the message do no harm. The last colon
    // before it starts the name: "[a.cpp:12:HandleTime]" gives "HandleTime".
    const std::size_t close = line.find(']');
    const std::size_t colon = line.rfind(':', close);
    return line.substr(colon + 1, close - colon - 1);
}

}  // namespace

TEST_F(MessagesTest, RecordArraysPastTenThousandAreRefusedLikeInvalidBodies) {
    for (const uint16_t cmd : {uint16_t{2112}, uint16_t{2113}}) {
        SCOPED_TRACE(cmd);
        // 10000 is the last size accepted and 10001 the first refused; 60000 lies well beyond the
        // limit.
        for (const std::size_t n : {std::size_t{10000}, std::size_t{10001}, std::size_t{60000}}) {
            SCOPED_TRACE(n);
            Callbacks::clear();
            FakeLink::instance().clearSent();
            FakeLog::clear();
            msgtest::deliverRequest(cmd, recordArray(n), 8, 19);
            msgtest::drain();
            const auto frames = msgtest::sentToDevices();
            if (n <= 10000) {
                ASSERT_EQ(Callbacks::calls().size(), 1u);
                EXPECT_EQ(Callbacks::calls()[0].length, recordArray(n).size());
                ASSERT_EQ(frames.size(), 1u);
                // n objects of 32 bytes, n - 1 commas and 2 brackets: 330001 bytes for 10000
                // records.
                EXPECT_EQ(frames[0].body.size(), 2 + n * 33 - 1);
                EXPECT_TRUE(msgtest::errors().empty());
            } else {
                EXPECT_TRUE(Callbacks::calls().empty());
                EXPECT_TRUE(frames.empty());
                EXPECT_EQ(
                    msgtest::errors(),
                    std::vector<std::string>{cmd == 2112 ? "处理入场结果HandleInRecord异常！"
                                                         : "处理出场结果HandleOutRecord异常！"});
                // Refusal comes before the Debug line that would write out the record data.
                EXPECT_EQ(FakeLog::messages(fake::kDebug).size(), 0u);
            }
        }
    }
}

TEST_F(MessagesTest, EveryRefusedAcknowledgementIsAnErrorNamingItsSender) {
    // The Error text begins with "ResponseDataIssue()" for every command, so only the function in
    // the line's prefix tells who sent. The time answer is sent by HandleTime itself.
    const struct {
        uint16_t cmd;
        std::string body;
        std::string sender;   // function named in the Error line
        std::string handler;  // function named in the handler's own lines
    } cases[] = {
        {1908, "{}", "ResponseDataIssue", "HandleStatus"},
        {2171, "{}", "ResponseDataIssue", "HandleCharge"},
        {1928, "{}", "ResponseDataIssue", "HandleEvent"},
        {2112, "[1,2]", "ResponseDataIssue", "HandleInRecord"},
        {2113, "{}", "ResponseDataIssue", "HandleOutRecord"},
        {1832, "{}", "HandleTime", "HandleTime"},
    };
    FakeLink::instance().setSendResult(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        FakeLog::clear();
        msgtest::deliverRequest(c.cmd, c.body, 8, 19);
        const std::string error = "ResponseDataIssue()->ziRU_TcpSendBy_IPPORT发送失败ret=0，ip=" +
                                  std::string(msgtest::kDeviceIp) +
                                  ",port=8021,cmd=" + std::to_string(c.cmd);
        ASSERT_TRUE(FakeLog::waitFor(error));
        if (c.cmd == 1832) {
            // HandleTime logs this line after the error; without the wait, the loop below could
            // miss it.
            ASSERT_TRUE(
                FakeLog::waitFor("Response Current Time->deviceId=8, session_id=19---end "));
        }
        for (const fake::LogLine& line : FakeLog::lines()) {
            SCOPED_TRACE(line.text);
            const bool own_file = line.text.find("_relays.cpp:") != std::string::npos ||
                                  line.text.find("acknowledgement.cpp:") != std::string::npos ||
                                  line.text.find("time_answer.cpp:") != std::string::npos;
            // A line from another source file fails the round, so receiving and dispatching these
            // requests must log nothing.
            EXPECT_TRUE(own_file);
            EXPECT_EQ(functionOf(line.text), line.priority == fake::kError ? c.sender : c.handler);
        }
    }
}

// A device's body that is not UTF-8 reaches the application byte for byte;
// the log shows it with U+FFFD, so every line stays UTF-8.
TEST_F(MessagesTest, BodyThatIsNotUtf8ReachesTheCallbackExactlyAndTheLogAsUtf8) {
    // The literal is split because a hex escape takes in every hex digit that follows: "\xc1B1"
    // would be read as one oversized escape.
    const std::string body =
        "{\"plate\":\"\xd4\xc1"
        "B1\xff\"}";
    msgtest::deliverRequest(1908, body, 12, 77);
    ASSERT_TRUE(Callbacks::waitFor("status", 1));
    EXPECT_EQ(Callbacks::callsOf("status")[0].text, body);
    // The callback has been seen, but the "end" line is written after it returns, so the handler
    // must finish first.
    msgtest::drain();
    // The bytes D4, C1 and FF are each invalid where they stand, so each is replaced by one
    // U+FFFD, while "B1" survives.
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_TRUE(FakeLog::has("status_callback_->deviceId=12, session_id=77---end\n状态回调：" +
                                 std::string("{\"plate\":\"") + r + r + "B1" + r + "\"}",
                             fake::kInfo));
}
