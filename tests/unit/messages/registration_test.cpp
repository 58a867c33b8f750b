// Registration (1797) and login (1956): registry, report, acknowledgement.
#include <nlohmann/json.hpp>

#include "messages_fixture.h"

using fake::Callbacks;
using fake::FakeLink;
using fake::FakeLog;
using msgtest::kAck;
using msgtest::MessagesTest;

namespace {

// Holds every field that is reported, plus an unknown one, "extra", which must be ignored without
// an error.
constexpr char kFullRegistration[] =
    R"({"deviceIp":"192.168.1.20","netMask":"255.255.255.0","gatewayIp":"192.168.1.1",)"
    R"("masterIp":"192.168.1.2","parentId":3,"deviceId":5,"cpuId":"CPU-1",)"
    R"("machineInfo":{"model":"LX-9","type":5},"extra":[1,2]})";
// Compared as text, so the order of the fields counts. The numeric deviceId 5 becomes the text
// "5", model and type move out of machineInfo to the top level, and "extra" is gone.
constexpr char kFullReport[] =
    R"({"deviceIp":"192.168.1.20","netMask":"255.255.255.0","gatewayIp":"192.168.1.1",)"
    R"("masterIp":"192.168.1.2","parentId":3,"deviceId":"5","registerState":0,)"
    R"("model":"LX-9","cpuId":"CPU-1","type":5})";

struct Step {
    uint16_t cmd;
    std::string body;
};

// An empty device_ip means that no record is expected only when report is empty too. The row that
// registers device 0 from "[]" has an empty address and still expects a record, because it has a
// report.
struct Row {
    std::string name;
    std::vector<Step> steps;  // the checks look at the last step
    std::string error;        // the Error message of the last step, "" for none
    int key;                  // registry key to look at afterwards
    std::string device_ip;    // its deviceIp afterwards, "" for no record
    std::string model;        // its model afterwards
    std::string report;       // report of the last step, "" for none
};

// The rows also fix how numbers are converted: a deviceId of 26.9 registers as 26 and a parentId
// of true as 1, while -1.5, 1e20 and a text are refused. The registry key is a signed int, so a
// login of 4294967295 is looked up under -1 and reported as "-1".
std::vector<Row> rows() {
    // Far deeper than the nesting limit. Both handlers must turn it into their ordinary error
    // line, without a record, report or acknowledgement.
    const std::string deep(100000, '[');
    return {
        {"full registration",
         {{1797, kFullRegistration}},
         "",
         5,
         "192.168.1.20",
         "LX-9",
         kFullReport},
        {"not valid JSON",
         {{1797, R"({"deviceId":21,)"}},
         "处理设备注册HandleDeviceDiscovery异常！",
         21,
         "",
         "",
         ""},
        {"100000 nested brackets",
         {{1797, deep}},
         "处理设备注册HandleDeviceDiscovery异常！",
         0,
         "",
         "",
         ""},
        {"refused type 200",
         {{1797, R"({"deviceId":22,"deviceIp":"10.0.0.22","machineInfo":{"type":200}})"}},
         "外设、显示屏、道闸、立柱、门禁、读卡器不向SDK注册，type=200",
         22,
         "",
         "",
         ""},
        {"refused type 10 with a fraction",
         {{1797, R"({"deviceId":22,"machineInfo":{"model":"D","type":10.7}})"}},
         "外设、显示屏、道闸、立柱、门禁、读卡器不向SDK注册，type=10",
         22,
         "",
         "",
         ""},
        {"machineInfo without type",
         {{1797, R"({"deviceId":23,"machineInfo":{"model":"X"}})"}},
         "machineInfo结果里面没有type属性，注册处理返回！",
         23,
         "",
         "",
         ""},
        {"machineInfo not an object",
         {{1797, R"({"deviceId":23,"machineInfo":"X"})"}},
         "machineInfo结果里面没有type属性，注册处理返回！",
         23,
         "",
         "",
         ""},
        {"parentId a text",
         {{1797, R"({"deviceId":24,"parentId":"1"})"}},
         "处理设备注册HandleDeviceDiscovery异常！",
         24,
         "",
         "",
         ""},
        {"deviceId beyond 32 bits",
         {{1797, R"({"deviceIp":"10.0.0.25","deviceId":1e20})"}},
         "处理设备注册HandleDeviceDiscovery异常！",
         0,
         "",
         "",
         ""},
        {"negative fraction as id",
         {{1797, R"({"deviceIp":"10.0.0.25","deviceId":-1.5})"}},
         "处理设备注册HandleDeviceDiscovery异常！",
         0,
         "",
         "",
         ""},
        {"type beyond 32 bits",
         {{1797, R"({"deviceId":25,"machineInfo":{"type":3e9}})"}},
         "处理设备注册HandleDeviceDiscovery异常！",
         25,
         "",
         "",
         ""},
        {"valid non-object registers device 0",
         {{1797, "[]"}},
         "",
         0,
         "",
         "",
         R"({"deviceIp":"","netMask":"","gatewayIp":"","masterIp":"","parentId":0,"deviceId":"0","registerState":0,"model":"","cpuId":"","type":0})"},
        {"no machineInfo, fraction and booleans",
         {{1797, R"({"deviceIp":"10.0.0.26","deviceId":26.9,"parentId":true})"}},
         "",
         26,
         "10.0.0.26",
         "",
         R"({"deviceIp":"10.0.0.26","netMask":"","gatewayIp":"","masterIp":"","parentId":1,"deviceId":"26","registerState":0,"model":"","cpuId":"","type":0})"},
        {"login",
         {{1956, R"({"deviceId":9})"}},
         "",
         9,
         msgtest::kDeviceIp,
         "",
         R"({"deviceIp":"10.0.0.9","netMask":"","gatewayIp":"","masterIp":"","parentId":0,"deviceId":"9","registerState":1})"},
        {"login overwrites a registration",
         {{1797, kFullRegistration}, {1956, R"({"deviceId":5,"model":"z"})"}},
         "",
         5,
         msgtest::kDeviceIp,
         "",
         R"({"deviceIp":"10.0.0.9","netMask":"","gatewayIp":"","masterIp":"","parentId":0,"deviceId":"5","registerState":1})"},
        {"login of id 4294967295",
         {{1956, R"({"deviceId":4294967295})"}},
         "",
         -1,
         msgtest::kDeviceIp,
         "",
         R"({"deviceIp":"10.0.0.9","netMask":"","gatewayIp":"","masterIp":"","parentId":0,"deviceId":"-1","registerState":1})"},
        {"login without deviceId", {{1956, R"({"deviceid":31})"}}, "", 31, "", "", ""},
        {"login not an object", {{1956, "[31]"}}, "", 31, "", "", ""},
        {"login not valid JSON",
         {{1956, R"({"deviceId":31)"}},
         "处理处理设备登录HandleDeviceOnline异常！",
         31,
         "",
         "",
         ""},
        {"login id a text",
         {{1956, R"({"deviceId":"31"})"}},
         "处理处理设备登录HandleDeviceOnline异常！",
         31,
         "",
         "",
         ""},
        {"login id beyond 32 bits",
         {{1956, R"({"deviceId":1e20})"}},
         "处理处理设备登录HandleDeviceOnline异常！",
         0,
         "",
         "",
         ""},
        {"login 100000 nested brackets",
         {{1956, deep}},
         "处理处理设备登录HandleDeviceOnline异常！",
         0,
         "",
         "",
         ""},
    };
}

}  // namespace

TEST_F(MessagesTest, RegistrationAndLoginTable) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty registry (a fresh process has one).
        ASSERT_EQ(SDKManagerTestAccess::registrySize(), 0u);
        // Delivers all steps but the last. Adding 1 to the index, rather than subtracting 1 from
        // the size, keeps the unsigned arithmetic from wrapping if a row had no steps.
        for (std::size_t i = 0; i + 1 < row.steps.size(); ++i) {
            msgtest::deliverRequest(row.steps[i].cmd, row.steps[i].body);
        }
        // The earlier steps must be finished before the records are cleared. Otherwise their
        // reports and acknowledgements could arrive afterwards and be counted for the last step.
        msgtest::drain();
        Callbacks::clear();
        FakeLink::instance().clearSent();
        FakeLog::clear();

        const Step& last = row.steps.back();
        // The header's device id 7 differs from the ids in the bodies, so a record found under the
        // row's key shows that the key came from the body. The session 555 is looked for again in
        // the acknowledgement.
        msgtest::deliverRequest(last.cmd, last.body, 7, 555);
        msgtest::drain();

        const auto errors = msgtest::errors();
        if (row.error.empty()) {
            EXPECT_TRUE(errors.empty()) << errors.front();
        } else {
            // Compares the whole list, so a second error line for the same request fails the row
            // as well.
            EXPECT_EQ(errors, std::vector<std::string>{row.error});
        }
        const auto record = SDKManagerTestAccess::record(row.key);
        // A refused request must leave no trace in the registry. Where a record is expected, the
        // address shows its source: the body for a registration, the link for a login.
        if (row.device_ip.empty() && row.report.empty()) {
            EXPECT_FALSE(record.has_value());
        } else {
            ASSERT_TRUE(record.has_value());
            EXPECT_EQ(record->deviceIp, row.device_ip);
            EXPECT_EQ(record->model, row.model);
        }
        const auto reports = Callbacks::callsOf("discovery");
        const auto frames = msgtest::sentToDevices();
        // Report and acknowledgement go together in this table: a request that is refused or
        // ignored gets neither, so the device is not told that it was registered.
        if (row.report.empty()) {
            EXPECT_TRUE(reports.empty());
            EXPECT_TRUE(frames.empty());
        } else {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].text, row.report);
            // The length handed to the callback counts the text alone, without a terminator.
            EXPECT_EQ(reports[0].length, row.report.size());
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].body, kAck);
            EXPECT_EQ(frames[0].head.cmd, last.cmd);
            EXPECT_EQ(frames[0].head.session_id, 555u);
        }
        // Raw-data line for every request that had a body.
        const std::string raw =
            (last.cmd == 1797 ? "设备注册原始数据：" : "设备登录原始数据：") + last.body;
        // Expected for refused rows too, so the raw body has to be logged before its content can
        // cause a rejection.
        EXPECT_TRUE(FakeLog::has(raw, fake::kInfo));
        // The next row asserts an empty registry at its start and looks only at its own key. A
        // record left behind would stop the whole table there.
        SDKManagerTestAccess::clearRegistry();
    }
}

// The header carries device id 0 while the body says 5; the record, the report and the log lines
// all have to use 5.
TEST_F(MessagesTest, FullRegistrationStoresEveryFieldAndLogsTheReport) {
    msgtest::deliverRequest(1797, kFullRegistration, 0, 66);
    // The record is read as soon as the callback has been seen, so this test also needs the record
    // to be stored before the report goes out.
    ASSERT_TRUE(Callbacks::waitFor("discovery", 1));
    const auto record = SDKManagerTestAccess::record(5);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->netMask, "255.255.255.0");
    EXPECT_EQ(record->gatewayIp, "192.168.1.1");
    EXPECT_EQ(record->masterIp, "192.168.1.2");
    EXPECT_EQ(record->parentId, 3);
    EXPECT_EQ(record->deviceId, 5u);
    EXPECT_EQ(record->cpuId, "CPU-1");
    EXPECT_EQ(record->type, 5);
    // The "---end" line is expected after the callback, and waitFor can return before the worker
    // has written it. Draining first makes the log checks below reliable.
    msgtest::drain();
    EXPECT_TRUE(FakeLog::has(std::string("discovery_callback_->deviceId=5, session_id=66---begin  "
                                         "callback_buff:") +
                                 kFullReport,
                             fake::kInfo));
    EXPECT_TRUE(FakeLog::has("discovery_callback_->deviceId=5, session_id=66---end", fake::kInfo));
    EXPECT_EQ(record->deviceIp, "192.168.1.20");  // reported as the device gave it
    // Commands go where the registration came from, and the log says so.
    DeviceRoute route;
    EXPECT_EQ(SDKManagerTestAccess::sdk().RunJudgement("5", route), SDK_OK);
    EXPECT_EQ(route.ip, msgtest::kDeviceIp);
    EXPECT_TRUE(
        FakeLog::has("设备注册地址与来源地址不同：deviceId=5, deviceIp=192.168.1.20, "
                     "来源地址=10.0.0.9，命令发往来源地址",
                     fake::kInfo));
}

TEST_F(MessagesTest, LoginLogsAtDebugWithTheUnsignedId) {
    // The id -1 has the same 32 bits as 4294967295. The log prints it unsigned, while the registry
    // key used below is the signed -1.
    msgtest::deliverRequest(1956, R"({"deviceId":-1})", 0, 8);
    msgtest::drain();
    // A login writes its begin and end lines at debug level, where a registration writes them at
    // info level.
    EXPECT_TRUE(FakeLog::has("discovery_callback_->deviceId=4294967295, session_id=8---begin",
                             fake::kDebug));
    EXPECT_TRUE(
        FakeLog::has("discovery_callback_->deviceId=4294967295, session_id=8---end", fake::kDebug));
    EXPECT_TRUE(SDKManagerTestAccess::record(-1).has_value());
}

TEST_F(MessagesTest, ReportsStayValidJsonWhateverTheDeviceSends) {
    // Each text would damage a report put together without escaping: a quote, a backslash, control
    // characters, a forged field, braces, and a literal backslash followed by u0041, which must
    // come back as those six characters and not as the letter A.
    const std::string nasty[] = {
        "a\"b", "c\\d",        std::string("\n\t\x01\x1f", 4), "\",\"registerState\":9,\"x\":\"",
        "}{",   "中文\\u0041",
    };
    // Built and dumped by the JSON library, so the request itself is valid and only the SDK's own
    // report is being tested.
    nlohmann::json body = {{"deviceIp", nasty[0]},
                           {"netMask", nasty[1]},
                           {"gatewayIp", nasty[2]},
                           {"masterIp", nasty[3]},
                           {"cpuId", nasty[4]},
                           {"deviceId", 40},
                           {"machineInfo", {{"model", nasty[5]}, {"type", 1}}}};
    msgtest::deliverRequest(1797, body.dump());
    // A login takes its address from the link; escape that text too.
    msgtest::deliverRequest(1956, R"({"deviceId":41})", 7, 41, "10.0.0.9\"");
    // Callbacks come in arrival order, so once both are there the first is the registration and
    // the second the login.
    ASSERT_TRUE(Callbacks::waitFor("discovery", 2));
    const auto reports = Callbacks::callsOf("discovery");

    const nlohmann::json reg = nlohmann::json::parse(reports[0].text);
    // Catches the forged fields. Unescaped, the masterIp text would add "registerState" and "x";
    // the real registerState comes later in the report and would replace the forged 9 on parsing,
    // but "x" would remain as an eleventh field.
    EXPECT_EQ(reg.size(), 10u);
    EXPECT_EQ(reg["deviceIp"], nasty[0]);
    EXPECT_EQ(reg["netMask"], nasty[1]);
    EXPECT_EQ(reg["gatewayIp"], nasty[2]);
    EXPECT_EQ(reg["masterIp"], nasty[3]);
    EXPECT_EQ(reg["cpuId"], nasty[4]);
    EXPECT_EQ(reg["model"], nasty[5]);
    EXPECT_EQ(reg["registerState"], 0);
    EXPECT_EQ(reg["deviceId"], "40");

    const nlohmann::json login = nlohmann::json::parse(reports[1].text);
    // A login report has no model, cpuId or type, which leaves seven of the ten fields.
    EXPECT_EQ(login.size(), 7u);
    EXPECT_EQ(login["deviceIp"], "10.0.0.9\"");
    EXPECT_EQ(login["registerState"], 1);
}

// Every text at the longest the protocol carries: the report passes 300
// characters and is formed whole.
TEST_F(MessagesTest, LongReportIsFormedWhole) {
    // Four addresses of 45 characters and two texts of 64 make 308 characters before any key or
    // punctuation, so the report is certain to pass 300.
    const std::string address(45, 'a');
    const std::string id(64, 'c');
    const std::string model(64, 'm');
    msgtest::deliverRequest(1797, R"({"deviceId":42,"deviceIp":")" + address + R"(","netMask":")" +
                                      address + R"(","gatewayIp":")" + address +
                                      R"(","masterIp":")" + address + R"(","cpuId":")" + id +
                                      R"(","machineInfo":{"type":1,"model":")" + model + "\"}}");
    ASSERT_TRUE(Callbacks::waitFor("discovery", 1));
    const auto report = Callbacks::callsOf("discovery")[0].text;
    // Confirms that the report really is long enough for the test to mean something. Parsing it
    // afterwards would fail if its end had been cut off.
    EXPECT_GT(report.size(), 300u);
    const auto parsed = nlohmann::json::parse(report);
    EXPECT_EQ(parsed["model"], model);
    EXPECT_EQ(parsed["cpuId"], id);
    EXPECT_EQ(parsed["masterIp"], address);
}

// A text longer than the protocol carries makes the registration invalid: no
// record, no report, no acknowledgement, and one line (at most one a second).
TEST_F(MessagesTest, RegistrationWithATextPastItsBoundIsRefused) {
    // Each length is one past what the previous test shows to be accepted: 46 against 45 for the
    // addresses and 65 against 64 for cpuId. The other fields are left out, so only the long one
    // can cause the refusal.
    const struct {
        const char* key;
        std::size_t length;
    } fields[] = {
        {"deviceIp", 46}, {"netMask", 46}, {"gatewayIp", 46}, {"masterIp", 46}, {"cpuId", 65}};
    for (const auto& f : fields) {
        SCOPED_TRACE(f.key);
        msgtest::deliverRequest(1797, "{\"deviceId\":43,\"" + std::string(f.key) + "\":\"" +
                                          std::string(f.length, 'x') + "\"}");
    }
    // The model sits inside machineInfo and needs a body of its own. Its type is 1, so the refusal
    // cannot come from a missing or refused type.
    msgtest::deliverRequest(1797, R"({"deviceId":43,"machineInfo":{"type":1,"model":")" +
                                      std::string(65, 'm') + "\"}}");
    msgtest::drain();
    // All six requests use id 43, so this one lookup covers every field: accepting any of them
    // would have left a record.
    EXPECT_FALSE(SDKManagerTestAccess::record(43).has_value());
    EXPECT_TRUE(Callbacks::callsOf("discovery").empty());
    EXPECT_TRUE(msgtest::sentToDevices().empty());
    const auto errors = msgtest::errors();
    ASSERT_GE(errors.size(), 1u);
    EXPECT_LE(errors.size(), 2u) << "a second may turn meanwhile, no more";
    // Only the first line can be relied on, because the limit of one a second suppresses the later
    // ones. It belongs to the first request delivered, the deviceIp of 46 characters.
    EXPECT_EQ(errors[0], "设备注册字段超长，拒绝注册：deviceId=43，deviceIp长度46，上限45");
}

TEST_F(MessagesTest, EveryPeripheralTypeIsRefused) {
    // These requests share deviceId 1, so a single registration let through by mistake would show
    // up as a record under key 1.
    const int refused[] = {10, 12, 19, 20, 29,  30,  42,  63,  65,  74,
                           83, 84, 87, 99, 100, 103, 116, 150, 200, 255};
    for (const int type : refused) {
        msgtest::deliverRequest(
            1797, R"({"deviceId":1,"machineInfo":{"type":)" + std::to_string(type) + "}}");
    }
    // Neighbouring codes do register.
    for (const int type : {11, 21, 101, 254, 256}) {
        // The type doubles as the device id, which gives each accepted device its own registry
        // entry. With a shared id they would overwrite one another and the registry size would not
        // show how many registered.
        msgtest::deliverRequest(1797, R"({"deviceId":)" + std::to_string(type) +
                                          R"(,"machineInfo":{"type":)" + std::to_string(type) +
                                          "}}");
    }
    msgtest::drain();
    // One line for each of the 20 refused types: unlike the line for texts that are too long, this
    // one is not limited to one a second.
    EXPECT_EQ(msgtest::errors().size(), 20u);
    EXPECT_FALSE(SDKManagerTestAccess::record(1).has_value());
    // Exactly the five neighbours, so the refusal goes by single codes and not by a range: 254 and
    // 256 register although 255 between them does not.
    EXPECT_EQ(SDKManagerTestAccess::registrySize(), 5u);
    EXPECT_EQ(Callbacks::callsOf("discovery").size(), 5u);
}
