// The eleven device commands: frame bytes, results, admission and log lines,
// stamped over one table of commands.
#include <cstring>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/sdk_fixture.h"

using fake::FakeLink;
using fake::FakeLog;
using fake::SentFrame;

namespace {

constexpr uint16_t kOtherStatus = 0x4E47;  // any status but OK
const char* const kDeviceIp = "10.0.0.12";

/// One command of the table: how to call it for a device id text, and what it
/// must send and log.
struct CommandCase {
    // Has to be the exact function name, because the expected log lines are built from it. It also
    // names the test instance, so it must be unique in the table and hold only letters, digits and
    // underscores.
    const char* name;
    // Fixes the command's other arguments, so the tests vary only the device id and the time-out.
    std::function<int(const char* device_id, int timeout)> call;
    // Not unique: opening and closing the gate both use 1909 and differ only in the body's
    // "command" value.
    uint16_t cmd;
    uint8_t msg_class;
    std::string body;  // for device 12; where digits is set, each '#' stands for a digit
    bool digits;
    // Whether a refused admission writes its RunJudgement line. SynchronizeTime and SetHttpParam
    // return the same codes without it.
    bool logs_admission;
    // Whether the result of the exchange is logged. The commands with false here have no exception
    // message either.
    bool logs_result;
    const char* exception_message;  // null: none
};

/// Whether text matches the pattern, in which each '#' stands for one digit.
bool matchesWithDigits(const std::string& text, const std::string& pattern) {
    // Equal lengths keep pattern[i] in range below. For the pattern "##:##", "09:30" matches,
    // while "9:30" already fails here.
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok =
            pattern[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];
        if (!ok) return false;
    }
    return true;
}

// Both test suites are instantiated from this table, so a command added here gets every test of
// both, the one before initialisation included.
const std::vector<CommandCase>& commandTable() {
    // The three flags are positional: digits, logs_admission, logs_result. SynchronizeTime's true,
    // false, true means a body with digits to match, no admission line and a logged result.
    static const std::vector<CommandCase> table = {
        {"setRemainCarportInfo",
         [](const char* id, int t) { return setRemainCarportInfo(id, 37, t); }, 2099, 0x08,
         R"({"count":37})", false, true, true, "设置剩余车位数setRemainCarportInfo异常！"},
        {"SendAuthResult",
         [](const char* id, int t) { return SendAuthResult(id, R"({"pass":1})", t); }, 2176, 0x08,
         R"({"pass":1})", false, true, true, "鉴权通知SendAuthResult异常！"},
        {"RemoteOperateGateOpen",
         [](const char* id, int t) { return RemoteOperateGateOpen(id, t); }, 1909, 0x80,
         R"({"deviceId":12,"from":1,"operateMode":1,"command":1})", false, true, true,
         "远程遥控开闸RemoteOperateGateOpen异常！"},
        {"RemoteOperateGateClose",
         [](const char* id, int t) { return RemoteOperateGateClose(id, t); }, 1909, 0x80,
         R"({"deviceId":12,"from":1,"operateMode":1,"command":2})", false, true, true,
         "远程遥控关闸RemoteOperateGateClose异常！"},
        {"DisplayAndSoundControl",
         [](const char* id, int t) { return DisplayAndSoundControl(id, R"({"text":"欢迎"})", t); },
         2108, 0x08, R"({"text":"欢迎"})", false, true, true,
         "语音文字控制DisplayAndSoundControl异常！"},
        {"DeviceRestart", [](const char* id, int t) { return DeviceRestart(id, t); }, 1813, 0x80,
         R"({"deviceId":12})", false, true, true, "设备重启DeviceRestart异常！"},
        {"SynchronizeTime", [](const char* id, int t) { return SynchronizeTime(id, t); }, 1827,
         0x80, R"({"deviceId":12,"time":{"time":"####-##-## ##:##:##"}})", true, false, true,
         "同步时间SynchronizeTime异常！"},
        {"SetHttpParam",
         [](const char* id, int t) { return SetHttpParam(id, "http://10.0.0.1/up", t); }, 1843,
         0x80,
         R"({"uploadServerUrl":"http://10.0.0.1/up","downloadServerUrl":"","userName":"","password":"","photoDir":"","logDir":"","updateDir":"","adFileDir":""})",
         false, false, true, "设置HTTP图片服务器地址SetHttpParam异常！"},
        {"RequestPayInfo",
         [](const char* id, int t) { return RequestPayInfo(id, R"({"pay":2})", t); }, 2100, 0x08,
         R"({"pay":2})", false, true, false, nullptr},
        {"CancelBusEvent",
         [](const char* id, int t) { return CancelBusEvent(id, R"({"ev":3})", t); }, 2174, 0x08,
         R"({"ev":3})", false, true, false, nullptr},
        {"RequestTicketInfo",
         [](const char* id, int t) { return RequestTicketInfo(id, R"({"t":4})", t); }, 2173, 0x08,
         R"({"t":4})", false, true, false, nullptr},
    };
    return table;
}

// Names the case in test output instead of its bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

// For DeviceRestart and 12 this gives "DeviceRestart -> SDKSendCommon -> return_value:12".
std::string resultMessage(const CommandCase& c, int result) {
    return std::string(c.name) + " -> SDKSendCommon -> return_value:" + std::to_string(result);
}

std::string admissionMessage(int code) {
    return "RunJudgement ret=" + std::to_string(code) + " (before send command)";
}

/// Log messages that mention the exchange's result.
std::vector<std::string> resultLines() {
    std::vector<std::string> out;
    // Filters by the part common to all commands rather than by one name, so a result logged under
    // the wrong command still shows up in the comparison.
    for (const std::string& m : FakeLog::messages()) {
        if (m.find("-> SDKSendCommon -> return_value") != std::string::npos) out.push_back(m);
    }
    return out;
}

class Command : public ::testing::TestWithParam<CommandCase> {
  protected:
    void SetUp() override {
        ASSERT_EQ(fake::initSdk(), SDK_OK);
        fake::putDevice(12, kDeviceIp);
        // Lets the tests compare complete logs, without lines left from initialising and
        // registering the device.
        FakeLog::clear();
    }
    const CommandCase& command() const { return GetParam(); }
};

}  // namespace

TEST_P(Command, SendsItsFrameToTheDeviceAndReturnsZeroOnOk) {
    fake::answerAll(kStatusOk, [](const SentFrame&) { return std::string("{\"r\":0}"); });
    // Taken before the call, which is expected to send exactly this number and move the counter on
    // by one.
    const uint32_t session = SDKManagerTestAccess::nextSessionId();
    // Leading zeros address the same device: the text is read as a decimal.
    EXPECT_EQ(command().call("0012", 2), SDK_OK);

    const auto sent = FakeLink::instance().sent();
    ASSERT_EQ(sent.size(), 1u);
    // On the device's own link (of its address on the command port).
    EXPECT_EQ(sent[0].kind, SentFrame::Kind::kByLinkId);
    EXPECT_EQ(sent[0].ip, kDeviceIp);
    EXPECT_EQ(sent[0].port, 8021);
    // Only the class, the command number and the session vary between commands. The other fields
    // are the same for the whole table, and the comparison covers every byte of the header.
    ZIRU_HEAD_Para expected{};
    expected.flag = 0x8000;
    expected.msg_class = command().msg_class;
    expected.msg_type = 0x43;
    expected.cmd = command().cmd;
    expected.status = 0;
    expected.dev_type = 16;
    expected.device_id = 12;
    expected.session_id = session;
    // On a mismatch the main fields are printed, as memcmp says only that something differs. The
    // one-byte fields are cast to int because a stream would print them as characters.
    EXPECT_EQ(std::memcmp(&sent[0].head, &expected, sizeof expected), 0)
        << "cmd " << sent[0].head.cmd << " class " << int(sent[0].head.msg_class) << " type "
        << int(sent[0].head.msg_type) << " session " << sent[0].head.session_id;
    // Only a body holding the current time needs the pattern; the others are fixed and compared
    // exactly.
    if (command().digits) {
        EXPECT_TRUE(matchesWithDigits(sent[0].body, command().body)) << sent[0].body;
    } else {
        EXPECT_EQ(sent[0].body, command().body);
    }
    EXPECT_EQ(SDKManagerTestAccess::nextSessionId(), session + 1);
    // The answered exchange must leave no entry behind that still waits for an answer.
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);

    if (command().logs_result) {
        EXPECT_TRUE(FakeLog::has(resultMessage(command(), 0), fake::kDebug));
        // The line names the command as its function.
        const auto lines = FakeLog::lines();
        // Stops the test before back() is called on an empty list.
        ASSERT_FALSE(lines.empty());
        // Requires the result line to be the last one logged, with the command's own name in the
        // function part of its prefix.
        EXPECT_NE(lines.back().text.find(std::string(":") + command().name + "]"),
                  std::string::npos)
            << lines.back().text;
    } else {
        // Without a result line a successful command logs nothing at all, at any level.
        EXPECT_TRUE(FakeLog::lines().empty());
    }
}

TEST_P(Command, PassesOnTheResultOfTheExchange) {
    struct Outcome {
        const char* what;
        int send_result;
        bool answer;
        uint16_t status;
        int timeout;
        int expected;
    };
    // Only the case without an answer uses time-out 0, so it ends at once instead of waiting two
    // seconds. The refused send keeps a time-out of 2 and must still report the send failure, not
    // a time-out.
    const Outcome outcomes[] = {
        {"answer with another status", 1, true, kOtherStatus, 2, SDK_ERR_DEVICE_STATUS},
        {"no answer", 1, false, 0, 0, SDK_ERR_TIMEOUT},
        {"send refused", 0, false, 0, 2, SDK_ERR_SEND_FAILED},
        {"answer OK", 1, true, kStatusOk, 2, SDK_OK},
    };
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.what);
        FakeLog::clear();
        // The send result and the handler are set in every round, since both would otherwise carry
        // over from the one before: the refused send would spoil the OK case after it.
        FakeLink::instance().setSendResult(o.send_result);
        if (o.answer) {
            fake::answerAll(o.status, [](const SentFrame&) { return std::string(); });
        } else {
            FakeLink::instance().onSend(nullptr);
        }
        EXPECT_EQ(command().call("12", o.timeout), o.expected);
        // Checked after failures too: a time-out or a refused send must also remove its waiting
        // entry.
        EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
        const auto lines = resultLines();
        if (command().logs_result) {
            // Exactly one line per call, carrying the same code that the caller received.
            EXPECT_EQ(lines, std::vector<std::string>{resultMessage(command(), o.expected)});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_P(Command, AfterExitReturns16WithTheAdmissionLineWhereLogged) {
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    // Drops what the shutdown itself logged, because the total number of lines is checked at the
    // end.
    FakeLog::clear();
    const uint32_t session = SDKManagerTestAccess::nextSessionId();
    EXPECT_EQ(command().call("12", 1), SDK_ERR_NOT_INITIALISED);
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    // A call refused at admission takes no session number.
    EXPECT_EQ(SDKManagerTestAccess::nextSessionId(), session);
    const auto expected = command().logs_admission ? std::vector<std::string>{admissionMessage(16)}
                                                   : std::vector<std::string>{};
    EXPECT_EQ(FakeLog::messages(fake::kError), expected);
    // Together with the check above, this rules out extra lines at levels other than error.
    EXPECT_EQ(FakeLog::lines().size(), expected.size());
}

TEST_P(Command, UnregisteredDeviceReturns18WithTheAdmissionLineWhereLogged) {
    const uint32_t session = SDKManagerTestAccess::nextSessionId();
    EXPECT_EQ(command().call("13", 1), SDK_ERR_UNKNOWN_DEVICE);
    // A null id is refused with the same code as an unregistered one, and each of the two calls
    // logs its own line, hence the two expected entries.
    EXPECT_EQ(command().call(nullptr, 1), SDK_ERR_UNKNOWN_DEVICE);
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    EXPECT_EQ(SDKManagerTestAccess::nextSessionId(), session);
    const auto expected = command().logs_admission
                              ? std::vector<std::string>{admissionMessage(18), admissionMessage(18)}
                              : std::vector<std::string>{};
    EXPECT_EQ(FakeLog::messages(), expected);
}

TEST_P(Command, AnExceptionBecomes15WithTheExceptionLine) {
    // Throws from inside the send, so the exception arises in the middle of the exchange, after
    // admission has passed.
    FakeLink::instance().onSend([](const SentFrame&) { throw std::bad_alloc(); });
    EXPECT_EQ(command().call("12", 1), SDK_ERR_EXCEPTION);
    // The null test is needed because a std::string cannot be built from a null pointer. Commands
    // without a message still return 15 but log no error.
    const auto expected = command().exception_message != nullptr
                              ? std::vector<std::string>{command().exception_message}
                              : std::vector<std::string>{};
    EXPECT_EQ(FakeLog::messages(fake::kError), expected);
    // The exception skips the result line, also for commands that normally log one.
    EXPECT_TRUE(resultLines().empty());
}

// A separate fixture so the "before init" case runs without SetUp's SDK_Init.
class CommandBeforeInit : public ::testing::TestWithParam<CommandCase> {};

// Unlike a call after exit, one made before initialisation logs no admission line, even for
// commands with logs_admission set.
TEST_P(CommandBeforeInit, Returns16AndSendsAndLogsNothing) {
    const uint32_t session = SDKManagerTestAccess::nextSessionId();
    EXPECT_EQ(GetParam().call("12", 1), SDK_ERR_NOT_INITIALISED);
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    EXPECT_TRUE(FakeLog::lines().empty());
    EXPECT_EQ(SDKManagerTestAccess::nextSessionId(), session);
}

namespace {
// Makes instances appear under the command's name, such as Table/CommandBeforeInit with the suffix
// DeviceRestart, instead of an index that shifts when the table changes.
std::string caseName(const ::testing::TestParamInfo<CommandCase>& info) {
    return info.param.name;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(Table, Command, ::testing::ValuesIn(commandTable()), caseName);
INSTANTIATE_TEST_SUITE_P(Table, CommandBeforeInit, ::testing::ValuesIn(commandTable()), caseName);
