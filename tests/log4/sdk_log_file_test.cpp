// The SDK's log file for a fixed piece of traffic (a registration, a status
// report, an entry record and a barrier command), and the run-time controls of
// the exported interface, with the real libraries and a simulated device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "helper_run.h"
#include "lanesim/protocol.h"
#include "log4/log4_api.h"

namespace {

using namespace std::chrono_literals;

// Slots past the fixture's own list, so that no other test shares the ports.
constexpr auto kSlotLogTraffic = static_cast<e2e::Slot>(90);
constexpr auto kSlotLogControl = static_cast<e2e::Slot>(91);

std::string logDir() {
    const char* dir = std::getenv("VIVAVEVADAZID_LOG_DIR");
    return dir != nullptr ? dir : "";
}

// The text with the line number inside its leading "[file:line:function]"
// written as N, so that the lines do not depend on where a call sits in its file.
std::string withoutLineNumber(const std::string& text) {
    if (text.empty() || text[0] != '[') return text;
    const std::size_t close = text.find(']');
    const std::size_t first = text.find(':');
    if (close == std::string::npos || first == std::string::npos || first > close) return text;
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string::npos || second > close) return text;
    return text.substr(0, first + 1) + "N" + text.substr(second);
}

// "level text" of each line of the file.
std::vector<std::string> levelsAndTexts(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : log4test::readLines(path)) {
        log4test::LogLine parsed;
        EXPECT_TRUE(log4test::parseLogLine(line, parsed)) << "not a log line: " << line;
        EXPECT_EQ(parsed.category, "VIVavevadaZID");
        out.push_back(parsed.level + " " + withoutLineNumber(parsed.text));
    }
    return out;
}

class SdkLog : public e2e::LaneTest {
  protected:
    void traffic() {
        auto& d = device(0);
        d.sendRequest(lanesim::req::kStatus, R"({"deviceId":1001,"online":1})");
        ASSERT_TRUE(e2e::Recorder::get().waitFor("status", id(0), 1, 10s));
        d.sendRequest(lanesim::req::kInRecord, R"([{"plate":"粤B12345","recordId":"IN-1"}])");
        ASSERT_TRUE(e2e::Recorder::get().waitFor("in", id(0), 1, 10s));
        ASSERT_TRUE(waitDevice(0, [](const lanesim::DeviceState&,
                                     const lanesim::DeviceCounters& c) { return c.acks_ok == 3; }));
        ASSERT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
    }
};

TEST_F(SdkLog, FixedTrafficWritesTheseLines) {
    start(kSlotLogTraffic, 1);
    traffic();
    ASSERT_EQ(SDK_Exit(), SDK_OK);  // flushes the file
    std::vector<std::string> lines = levelsAndTexts(logDir() + "/VIVavevadaZID.log");
    // The link library's own lines name the ports of this run: they are
    // looked at on their own.
    std::vector<std::string> link_lines;
    for (auto it = lines.begin(); it != lines.end();) {
        if (it->rfind("info [zedurov/", 0) == 0) {
            link_lines.push_back(*it);
            it = lines.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(link_lines.begin(), link_lines.end());
    ASSERT_EQ(link_lines.size(), 2u);
    EXPECT_EQ(link_lines[0].rfind("info [zedurov/net/udp_endpoint.cpp:N:enlargeReceiveBuffer]UDP "
                                  "client socket on port ",
                                  0),
              0u);
    EXPECT_EQ(link_lines[1].rfind("info [zedurov/net/udp_endpoint.cpp:N:enlargeReceiveBuffer]UDP "
                                  "server socket on port ",
                                  0),
              0u);
    // The link library's and the worker's lines interleave freely.
    std::sort(lines.begin(), lines.end());
    // The file as the SDK wrote it before logging was made cheap, but with the
    // source paths relative to the project and the status line's break escaped.
    const std::vector<std::string> expected = {
        "debug [src/commands/command_frame.cpp:N:RemoteOperateGateOpen]RemoteOperateGateOpen -> "
        "SDKSendCommon -> return_value:0",
        "debug [src/messages/connection_notify.cpp:N:doConnectionNotifyCallback]device is "
        "connected, type 1, status 0, socketID 8, destIP 127.0.0.2, port 8021",
        "debug [src/messages/connection_notify.cpp:N:doConnectionNotifyCallback]device is "
        "connected, type 1, status 1, socketID 8, destIP 127.0.0.2, port 8021",
        "debug [src/messages/record_relays.cpp:N:HandleInRecord]车场入场记录data = "
        "[{\"plate\":\"粤B12345\",\"recordId\":\"IN-1\"}]",
        "info [src/core/lifecycle.cpp:N:Init]SDK初始化结束->init_result=0",
        "info "
        "[src/link/tool_peers.cpp:N:logToolAllowedPeers]维护工具端口允许的对端：127.0.0.0/"
        "8,::1（可用SetToolAllowedPeers设置）",
        "info [src/messages/business_relays.cpp:N:HandleStatus]status_callback_->deviceId=1001, "
        "session_id=2---begin",
        "info [src/messages/business_relays.cpp:N:HandleStatus]status_callback_->deviceId=1001, "
        "session_id=2---end\\n状态回调：{\"deviceId\":1001,\"online\":1}",
        "info [src/messages/record_relays.cpp:N:HandleInRecord]in_record_callback_->deviceId=1001, "
        "session_id=3---begin",
        "info [src/messages/record_relays.cpp:N:HandleInRecord]in_record_callback_->deviceId=1001, "
        "session_id=3---end",
        "info "
        "[src/messages/"
        "registration.cpp:N:HandleDeviceDiscovery]discovery_callback_->deviceId=1001, "
        "session_id=1---begin  "
        "callback_buff:{\"deviceIp\":\"127.0.0.2\",\"netMask\":\"255.0.0.0\",\"gatewayIp\":\"127.0."
        "0.1\",\"masterIp\":\"127.0.0.1\",\"parentId\":0,\"deviceId\":\"1001\",\"registerState\":0,"
        "\"model\":\"LC-3000\",\"cpuId\":\"SIM000000000001\",\"type\":5}",
        "info "
        "[src/messages/"
        "registration.cpp:N:HandleDeviceDiscovery]discovery_callback_->deviceId=1001, "
        "session_id=1---end",
        "info "
        "[src/messages/"
        "registration.cpp:N:HandleDeviceDiscovery]设备注册原始数据：{\"cpuId\":\"SIM000000000001\","
        "\"deviceId\":1001,\"deviceIp\":\"127.0.0.2\",\"gatewayIp\":\"127.0.0.1\",\"machineInfo\":{"
        "\"mac\":\"02:5A:00:00:00:00\",\"model\":\"LC-3000\",\"type\":5},\"masterIp\":\"127.0.0."
        "1\",\"netMask\":\"255.0.0.0\",\"parentId\":0}",
    };
    EXPECT_EQ(lines, expected);
}

// Each line the callback received: "level text".
struct Heard {
    std::mutex mutex;
    std::vector<std::string> lines;
    static void hear(int level, const char* text, void* user_data) {
        auto* self = static_cast<Heard*>(user_data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->lines.push_back(std::to_string(level) + " " + text);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(lines);
    }
};

bool anyContains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Whether a line of this level ("3 " debug, "2 " info, "1 " error) was heard.
bool anyAtLevel(const std::vector<std::string>& lines, const char* level) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(level, 0) == 0; });
}

TEST_F(SdkLog, CallbackLevelAndDirectoryChangeAtRunTime) {
    EXPECT_EQ(SDK_SetLogCallbackLevel(4), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SDK_SetLogCallbackLevel(-1), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SDK_SetLogLevel(4), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SDK_SetLogDirectory(nullptr), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SDK_SetLogDirectory(""), SDK_ERR_INVALID_ARGUMENT);

    Heard heard;
    ASSERT_EQ(SDK_SetLogCallbackLevel(SDK_LOG_INFO), SDK_OK);  // before the callback: kept
    ASSERT_EQ(SDK_SetLogCallback(Heard::hear, &heard), SDK_OK);
    start(kSlotLogControl, 1);
    const std::string file = logDir() + "/VIVavevadaZID.log";

    // Besides the file: the callback hears info and error lines only, as the file
    // shows them.
    traffic();
    std::vector<std::string> lines = heard.take();
    EXPECT_TRUE(anyContains(lines, "2 [src/core/lifecycle.cpp:"));
    EXPECT_TRUE(anyContains(lines, "---end\\n状态回调：{\"deviceId\":1001,\"online\":1}"));
    EXPECT_FALSE(anyAtLevel(lines, "3 "));
    for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;

    // Instead of the file: the file stops growing, the callback goes on, now at debug.
    ASSERT_EQ(SDK_SetLogLevel(SDK_LOG_OFF), SDK_OK);
    ASSERT_EQ(SDK_SetLogCallbackLevel(SDK_LOG_DEBUG), SDK_OK);
    ASSERT_EQ(Log4Write("VIVavevadaZID", 0, nullptr), 0);
    const std::string before = log4test::readFile(file);
    ASSERT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
    EXPECT_TRUE(anyContains(heard.take(), "3 [src/commands/command_frame.cpp:"));
    ASSERT_EQ(Log4Write("VIVavevadaZID", 0, nullptr), 0);
    EXPECT_EQ(log4test::readFile(file), before);

    // Another directory takes the later lines; one that cannot be created is
    // refused with an error line that names it and the reason.
    ASSERT_EQ(SDK_SetLogLevel(SDK_LOG_DEBUG), SDK_OK);
    const std::string moved = logDir() + "/moved/here";
    ASSERT_EQ(SDK_SetLogDirectory(moved.c_str()), SDK_OK);
    ASSERT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
    std::ofstream(logDir() + "/plain-file") << "x";
    const std::string bad = logDir() + "/plain-file/log";
    EXPECT_EQ(SDK_SetLogDirectory(bad.c_str()), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(anyContains(heard.take(), "1 [src/api/log_api.cpp:"));
    ASSERT_EQ(SDK_SetLogCallback(nullptr, nullptr), SDK_OK);
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    EXPECT_EQ(log4test::readFile(file), before);
    const std::vector<std::string> in_moved = levelsAndTexts(moved + "/VIVavevadaZID.log");
    EXPECT_TRUE(
        anyContains(in_moved, "debug [src/commands/command_frame.cpp:N:RemoteOperateGateOpen]"));
    EXPECT_TRUE(anyContains(in_moved,
                            "error [src/api/log_api.cpp:N:SDK_SetLogDirectory]设置日志目录失败："
                            "cannot create the log directory \"" +
                                bad + "\": Not a directory"));
    EXPECT_TRUE(heard.take().empty());
}

}  // namespace
