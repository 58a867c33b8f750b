// Arguments refused at the C interface before anything is sent: negative
// time-outs everywhere, and commands counted in a lane's figures wherever
// they are sent.
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/sdk_fixture.h"

using fake::FakeLink;
using fake::SentFrame;

namespace {

constexpr char kDeviceIp[] = "10.0.0.12";
constexpr char kMac[] = "00:11:22:33:44:55";

class ArgumentChecks : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(fake::initSdk(true), SDK_OK);
        fake::putDevice(12, kDeviceIp);
        FakeLink::instance().clearSent();
    }
};

// Every function that takes a time-out, called for a registered device.
const std::vector<std::pair<const char*, std::function<int(int)>>>& timedFunctions() {
    static char* buffer = nullptr;
    static int length = 0;
    static const std::vector<std::pair<const char*, std::function<int(int)>>> table = {
        {"RemoteOperateGateOpen", [](int t) { return RemoteOperateGateOpen("12", t); }},
        {"SendAuthResult", [](int t) { return SendAuthResult("12", "{}", t); }},
        {"SetHttpParam", [](int t) { return SetHttpParam("12", "http://x", t); }},
        {"CapturePhoto", [](int t) { return CapturePhoto("12", &buffer, &length, t); }},
        {"GetDeviceParam", [](int t) { return GetDeviceParam("12", &buffer, &length, t); }},
        {"SetDeviceVolume", [](int t) { return SetDeviceVolume("12", 3, t); }},
        {"SetIOType", [](int t) { return SetIOType("12", 1, t); }},
        {"SetNoPlateUrl", [](int t) { return SetNoPlateUrl("12", "http://q", 1, 5, t); }},
        {"ControllEmptyDisplayData", [](int t) { return ControllEmptyDisplayData("12", "{}", t); }},
        {"SetSubDevIpPool",
         [](int t) { return SetSubDevIpPool("12", "192.168.2.0", "24", "[1]", t); }},
        {"ChangeMasterIp", [](int t) { return ChangeMasterIp(kMac, "192.168.1.10", t); }},
        {"ChangeDeviceIp",
         [](int t) {
             return ChangeDeviceIp(kMac, "255.255.255.0", "192.168.1.1", "192.168.1.20", t);
         }},
    };
    return table;
}

}  // namespace

// A negative time-out would send the command and report 12, which a caller
// reads as "not done" and repeats: it is refused with 19 and nothing goes out.
TEST_F(ArgumentChecks, NegativeTimeOutIsRefusedBeforeAnythingIsSent) {
    for (const auto& [name, call] : timedFunctions()) {
        SCOPED_TRACE(name);
        for (int timeout : {-1, INT_MIN}) EXPECT_EQ(call(timeout), SDK_ERR_INVALID_ARGUMENT);
        EXPECT_TRUE(FakeLink::instance().sent().empty());
    }
}

// Time-out 0 sends and does not wait: 12 unless the answer is already there.
TEST_F(ArgumentChecks, ZeroTimeOutSendsAndReportsTwelveWithoutAnAnswer) {
    EXPECT_EQ(RemoteOperateGateOpen("12", 0), SDK_ERR_TIMEOUT);
    EXPECT_EQ(FakeLink::instance().sent().size(), 1u);
}

// Every command sent to a device is counted under its result in the lane
// query: the parameter reads and writes and the address pool as well.
TEST_F(ArgumentChecks, EveryCommandSentIsCountedWithItsResult) {
    fake::answerAll(kStatusOk, [](const SentFrame& frame) -> std::string {
        return frame.head.cmd == 1840 ? R"({"data":{"syscfgSingle":{},"syscfgAll":{}}})" : "{}";
    });
    char* document = nullptr;
    int length = 0;
    ASSERT_EQ(GetDeviceParam("12", &document, &length, 2), SDK_OK);
    DataFree(&document);
    ASSERT_EQ(SetDeviceVolume("12", 3, 2), SDK_OK);  // first read, read, write
    ASSERT_EQ(SetSubDevIpPool("12", "192.168.2.0", "24", "[1]", 2), SDK_OK);
    FakeLink::instance().onSend(nullptr);
    EXPECT_EQ(SetSubDevIpPool("12", "192.168.2.0", "24", "[1]", 0), SDK_ERR_TIMEOUT);
    char* text = nullptr;
    ASSERT_EQ(SDK_QueryLanes(&text, &length), SDK_OK);
    const nlohmann::json lanes = nlohmann::json::parse(text);
    DataFree(&text);
    ASSERT_EQ(lanes.size(), 1u);
    EXPECT_EQ(lanes[0]["commands"], nlohmann::json({{"0", 5}, {"12", 1}}));
}
