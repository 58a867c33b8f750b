// The exports added in 1.1 against simulated devices: reading the parameter
// document back, error texts of real results, the application's user data in
// a callback, and the log lines of LAN functions refused without UDP.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "lanesim/protocol.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Integrator : public LaneTest {
  protected:
    int reads() {
        const auto& commands = snap(0).state.commands;
        const auto it = commands.find(lanesim::cmd::kReadParams);
        return it == commands.end() ? 0 : it->second;
    }
};

TEST_F(Integrator, ParameterDocumentIsReadBackAsTheDeviceHoldsIt) {
    start(kSlotParamRead, 1);
    char* document = nullptr;
    int length = -1;
    ASSERT_EQ(GetDeviceParam(id(0).c_str(), &document, &length, 5), SDK_OK);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(length, static_cast<int>(std::strlen(document)));
    EXPECT_EQ(json::parse(document), snap(0).state.document);
    EXPECT_EQ(reads(), 1);  // one read, nothing written
    EXPECT_EQ(snap(0).state.commands.count(lanesim::cmd::kWriteParams), 0u);
    DataFree(&document);
    EXPECT_EQ(document, nullptr);

    // A setter's change is what the next read shows.
    ASSERT_EQ(SetDeviceVolume(id(0).c_str(), 3, 5), SDK_OK);
    ASSERT_EQ(GetDeviceParam(id(0).c_str(), &document, &length, 5), SDK_OK);
    EXPECT_EQ(json::parse(document)["syscfgSingle"]["volumeSet"]["periodWorks"][0]["operateValue"],
              3);
    DataFree(&document);
}

TEST_F(Integrator, ParameterReadRefusalsLeaveOrClearTheOutputs) {
    lanesim::Fault f;
    f.kind = lanesim::Fault::Kind::kNoAnswer;
    f.cmd = lanesim::cmd::kReadParams;
    f.times = 1;
    start(kSlotParamReadFaults, 1, [f](lanesim::SimConfig& c) { c.faults.push_back({{}, f}); });
    char marker = 'x';
    char* document = &marker;
    int length = 7;
    // Admission and argument refusals send nothing and leave the outputs alone.
    EXPECT_EQ(GetDeviceParam("999", &document, &length, 1), SDK_ERR_UNKNOWN_DEVICE);
    EXPECT_EQ(GetDeviceParam(id(0).c_str(), nullptr, &length, 1), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(GetDeviceParam(id(0).c_str(), &document, nullptr, 1), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(document, &marker);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(reads(), 0);
    // A read that goes unanswered is not retried and clears the outputs.
    EXPECT_EQ(GetDeviceParam(id(0).c_str(), &document, &length, 1), SDK_ERR_TIMEOUT);
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(snap(0).counters.faults_applied, 1);  // swallowed, so not counted as a read
    EXPECT_EQ(reads(), 0);
    EXPECT_STREQ(SDK_ErrorText(SDK_ERR_TIMEOUT), "the device did not answer within the time-out");
    EXPECT_STRNE(SDK_ErrorText(SDK_ERR_DISPLAY_EMPTY), SDK_ErrorText(SDK_ERR_PARAM_EMPTY));
    SDK_Exit();
    EXPECT_EQ(GetDeviceParam(id(0).c_str(), &document, &length, 1), SDK_ERR_NOT_INITIALISED);
}

struct SeenUserData {
    std::mutex mutex;
    std::condition_variable changed;
    void* value = nullptr;
    bool seen = false;
};

SeenUserData& seenUserData() {
    static SeenUserData* seen = new SeenUserData();  // the SDK's threads may call until the end
    return *seen;
}

void recordUserData(int, int status, unsigned short, const char*, int) {
    if (status != 0) return;
    SeenUserData& seen = seenUserData();
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.value = SDK_GetUserData();
        seen.seen = true;
    }
    seen.changed.notify_all();
}

TEST_F(Integrator, UserDataReachesACallbackOnTheSdksThread) {
    start(kSlotUserData, 1);
    int application_state = 0;
    SDK_SetUserData(&application_state);
    SetConnectionNotifyCallback(recordUserData);
    device(0).dropLink(100);
    SeenUserData& seen = seenUserData();
    {
        std::unique_lock<std::mutex> lock(seen.mutex);
        ASSERT_TRUE(seen.changed.wait_for(lock, 10s, [&] { return seen.seen; }));
        EXPECT_EQ(seen.value, &application_state);
    }
    SetConnectionNotifyCallback(nullptr);
    SDK_SetUserData(nullptr);
    EXPECT_EQ(SDK_GetUserData(), nullptr);
}

std::string readLog() {
    const char* dir = std::getenv("VIVAVEVADAZID_LOG_DIR");
    std::ifstream in(std::string(dir != nullptr ? dir : "log") + "/VIVavevadaZID.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(Integrator, LanFunctionsWithoutUdpSayWhyTheyReturn11) {
    const uint16_t offset = offsetFor(kSlotUdpOff);
    ASSERT_NE(offset, 0);
    ::setenv("ZIRU_PORT_OFFSET", std::to_string(offset).c_str(), 1);
    ASSERT_EQ(initSdk(false), SDK_OK);
    EXPECT_EQ(SearchAllDevice(), SDK_ERR_SEND_FAILED);
    EXPECT_EQ(ChangeMasterIp("00:11:22:33:44:55", "127.0.0.9", 1), SDK_ERR_SEND_FAILED);
    EXPECT_EQ(ChangeDeviceIp("00:11:22:33:44:55", "255.0.0.0", "127.0.0.1", "127.0.0.9", 1),
              SDK_ERR_SEND_FAILED);
    ASSERT_EQ(SDK_Exit(), SDK_OK);  // flushes the log
    const std::string log = readLog();
    for (const char* function : {"searchAllDevice", "changeMasterIp", "changeDeviceIp"}) {
        EXPECT_NE(
            log.find(std::string(function) + ": UDP端点未打开（SDK_Init的enable_udp为false）"),
            std::string::npos)
            << function << "\n"
            << log;
    }
}

}  // namespace
}  // namespace e2e
