// Device commands over real sockets, each checked on the device side.
#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "lanesim/device_model.h"
#include "lanesim/protocol.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using lanesim::DeviceCounters;
using lanesim::DeviceState;
using nlohmann::json;

// Adds nothing to LaneTest; it only gives these tests their suite name.
class Commands : public LaneTest {};

// Runs the commands one after another against the same device, so its state carries over from case
// to case. The close must follow the open, or a barrier that had never moved would satisfy half of
// its check.
TEST_F(Commands, EachSimpleCommandTakesEffectOnTheDevice) {
    start(kSlotSimpleCommands, 1);
    // The string must outlive the table, because dev points into it and the lambdas use dev when
    // they are called.
    const std::string d = id(0);
    const char* dev = d.c_str();
    // The device has to be waiting for an authorisation first. Otherwise the "auth answer" case
    // would find pending_auth empty from the start.
    device(0).sendRequest(lanesim::req::kAuth, R"({"plate":"A"})");
    ASSERT_TRUE(waitDevice(
        0, [](const DeviceState& s, const DeviceCounters&) { return s.pending_auth.has_value(); }));

    // Each case pairs an SDK call with what must then hold on the device. The counters expect
    // exactly 1, so a command carried out twice fails as well.
    struct Case {
        const char* name;
        std::function<int()> call;
        std::function<bool(const DeviceState&)> effect;
    } cases[] = {
        {"gate open", [&] { return RemoteOperateGateOpen(dev, 5); },
         [](const DeviceState& s) { return s.barrier_open && s.gate_opened == 1; }},
        {"gate close", [&] { return RemoteOperateGateClose(dev, 5); },
         [](const DeviceState& s) { return !s.barrier_open && s.gate_closed == 1; }},
        {"free spaces", [&] { return setRemainCarportInfo(dev, -1, 5); },
         [](const DeviceState& s) { return s.free_spaces == -1; }},
        {"auth answer", [&] { return SendAuthResult(dev, R"({"result": 1})", 5); },
         [](const DeviceState& s) {
             // The space after the colon counts: text that had been parsed and written out again
             // would read {"result":1} and fail the comparison.
             return !s.pending_auth && s.last_auth_result == R"({"result": 1})";
         }},
        {"display", [&] { return DisplayAndSoundControl(dev, "not json, sent as is", 5); },
         [](const DeviceState& s) { return s.last_display == "not json, sent as is"; }},
        {"upload server", [&] { return SetHttpParam(dev, "http://127.0.0.1:9/up", 5); },
         [](const DeviceState& s) { return s.upload_url == "http://127.0.0.1:9/up"; }},
        {"payment request", [&] { return RequestPayInfo(dev, R"({"plate":"A","fee":100})", 5); },
         [](const DeviceState& s) { return s.last_pay_info == R"({"plate":"A","fee":100})"; }},
        {"ticket request", [&] { return RequestTicketInfo(dev, R"({"ticket":7})", 5); },
         [](const DeviceState& s) { return s.last_ticket_info == R"({"ticket":7})"; }},
        {"cancel event", [&] { return CancelBusEvent(dev, R"({"eventId":"EV-1"})", 5); },
         [](const DeviceState& s) { return s.last_cancel == R"({"eventId":"EV-1"})"; }},
    };
    // The effect is checked right after the call returns, with no waiting, so the device must have
    // applied the command by the time the SDK reports success. EXPECT lets the remaining cases run
    // after a failure, and the name tells which one failed.
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), SDK_OK) << c.name;
        EXPECT_TRUE(device(0).examine([&](const DeviceState& s, const DeviceCounters&) {
            return c.effect(s);
        })) << c.name;
    }
}

TEST_F(Commands, SynchronizeTimeSetsTheDeviceClock) {
    start(kSlotClock, 1);
    // Without this offset the final check would pass even if the command changed nothing.
    device(0).setClockOffset(-86400);  // a day behind
    EXPECT_EQ(SynchronizeTime(id(0).c_str(), 5), SDK_OK);
    const auto s = snap(0).state;
    EXPECT_EQ(s.commands.at(lanesim::cmd::kSetClock), 1);
    // The absolute value allows the clock to be up to two seconds ahead or behind, as time passes
    // between sending and setting.
    EXPECT_LE(std::llabs(s.clock_offset_s), 2);
}

TEST_F(Commands, CapturePhotoHandsOverTheDevicesPictureName) {
    start(kSlotPhoto, 1);
    char* buffer = nullptr;
    // Starts at a value no real length can have, so a length left unset is noticed.
    int length = -1;
    ASSERT_EQ(CapturePhoto(id(0).c_str(), &buffer, &length, 5), SDK_OK);
    ASSERT_NE(buffer, nullptr);
    const std::string name = snap(0).state.last_photo;
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), name);
    // The text is followed by a terminator that the length does not count.
    EXPECT_EQ(buffer[length], '\0');
    DataFree(&buffer);
    EXPECT_EQ(buffer, nullptr);
    DataFree(&buffer);  // a second release does nothing
}

TEST_F(Commands, AdmissionRefusesBeforeInitAndForUnknownDevices) {
    // Must come before start. The same id is accepted further down, so this refusal is due to the
    // missing initialisation and not to the id.
    EXPECT_EQ(RemoteOperateGateOpen("1001", 1), SDK_ERR_NOT_INITIALISED);
    EXPECT_STREQ(SDK_GetVersion(), SDK_VERSION_TEXT);
    start(kSlotAdmission, 1);
    EXPECT_EQ(RemoteOperateGateOpen("4242", 1), SDK_ERR_UNKNOWN_DEVICE);
    // A parameter writer is refused with the same code as a plain command.
    EXPECT_EQ(SetDeviceVolume("4242", 5, 1), SDK_ERR_UNKNOWN_DEVICE);
    EXPECT_EQ(RemoteOperateGateOpen("001001", 5), SDK_OK);  // read as decimal 1001
    // Exactly one opening: the refused calls left this device's barrier alone.
    EXPECT_EQ(snap(0).state.gate_opened, 1);
}

TEST_F(Commands, RestartedDeviceLogsInAgainAndTakesTheNextCommand) {
    start(kSlotDeviceRestart, 1);
    ASSERT_EQ(DeviceRestart(id(0).c_str(), 5), SDK_OK);
    // Two events are expected, one from the login during start and one from the login after the
    // restart.
    ASSERT_TRUE(Recorder::get().waitFor("discovery", "", 2, 10s));
    EXPECT_EQ(json::parse(Recorder::get().calls("discovery").back().text)["registerState"], 1);
    // The next command needs the new link, so the test waits until the device itself counts its
    // second acknowledged login.
    ASSERT_TRUE(waitDevice(0, [](const DeviceState& s, const DeviceCounters& c) {
        return s.restarts == 1 && c.registered && c.registrations_acked == 2;
    }));
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
    EXPECT_TRUE(snap(0).state.barrier_open);
}

TEST_F(Commands, SubDevicePoolReachesTheDeviceAsOneDocument) {
    start(kSlotSubDevPool, 1);
    EXPECT_EQ(SetSubDevIpPool(id(0).c_str(), "192.168.2.0", "24", "[1, 2]", 5), SDK_OK);
    // Compared as exact text, so key order and types matter: keys are alphabetical, the list "[1,
    // 2]" has become the array [1,2], and the mask "24" stays a string.
    EXPECT_EQ(
        snap(0).state.last_sub_pool,
        R"({"deviceId":"1001","ipList":[1,2],"netAddress":"192.168.2.0","netMaskCode":"24"})");
    EXPECT_EQ(SetSubDevIpPool(id(0).c_str(), "192.168.2.0", "24", "[1,2", 5), SDK_ERR_EXCEPTION);
    // The count is still 1, so the call with the unclosed list failed before anything reached the
    // device.
    EXPECT_EQ(snap(0).state.commands.at(lanesim::cmd::kSubDevPool), 1);
}

}  // namespace
}  // namespace e2e
