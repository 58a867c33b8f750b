// What each command does to a simulated device and what it answers.
#include <gtest/gtest.h>

#include "lanesim/device_state.h"
#include "lanesim/protocol.h"

namespace lanesim {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture for each test, so counters and settings start from their
// defaults each time.
class DeviceStateTest : public ::testing::Test {
  protected:
    // Slot 0 keeps the id at 1001, the deviceId used in the command bodies below.
    DeviceState state{makeIdentity(0, 1001)};

    // Applies one command and returns its answer as JSON. json::parse() throws on anything else,
    // so each call also checks that the answer is valid JSON, even for a garbage body. Pass
    // outcome to look at the summary or the restart flag.
    json run(uint16_t code, const std::string& body, CommandOutcome* outcome = nullptr) {
        ZIRU_HEAD_Para head = requestHeader(code, 16, 1001, 9);
        const CommandOutcome out = state.applyCommand(head, body);
        if (outcome != nullptr) *outcome = out;
        return json::parse(out.body);
    }
};

TEST_F(DeviceStateTest, GateCommandOpensAndClosesTheBarrier) {
    run(cmd::kGate, R"({"deviceId":1001,"from":1,"operateMode":1,"command":1})");
    EXPECT_TRUE(state.barrier_open);
    run(cmd::kGate, R"({"deviceId":1001,"from":1,"operateMode":1,"command":2})");
    EXPECT_FALSE(state.barrier_open);
    // An unreadable body leaves the barrier and both gate counters alone but still counts as a
    // received command: three commands, one opening, one closing.
    run(cmd::kGate, "garbage");
    EXPECT_FALSE(state.barrier_open);
    EXPECT_EQ(state.gate_opened, 1);
    EXPECT_EQ(state.gate_closed, 1);
    EXPECT_EQ(state.commands[cmd::kGate], 3);
}

TEST_F(DeviceStateTest, PhotoAnswerNamesTheNewPicture) {
    const json a = run(cmd::kPhoto, R"({"channel":2})");
    // ASSERT leaves the test here if the name is missing, before the lines below compare it.
    ASSERT_TRUE(a["data"]["name"].is_string());
    EXPECT_EQ(a["data"]["name"], state.last_photo);
    EXPECT_NE(state.last_photo.find("1001"), std::string::npos);
    // The same request again has to give another name, so a later picture cannot be taken for an
    // earlier one.
    const json b = run(cmd::kPhoto, R"({"channel":2})");
    EXPECT_NE(a["data"]["name"], b["data"]["name"]);
}

TEST_F(DeviceStateTest, ParameterReadWrapsTheDocumentAndWriteReplacesIt) {
    const json read = run(cmd::kReadParams, "");
    EXPECT_EQ(read["data"], state.document);
    // Changing one leaf in a copy of the current document keeps the other settings as they are, so
    // the summary has a single known difference to name. List positions appear in brackets in its
    // path.
    json changed = state.document;
    changed["syscfgSingle"]["volumeSet"]["periodWorks"][0]["operateValue"] = 7;
    CommandOutcome out;
    run(cmd::kWriteParams, changed.dump(), &out);
    EXPECT_EQ(state.document, changed);
    EXPECT_NE(out.summary.find("syscfgSingle.volumeSet.periodWorks[0].operateValue: 5 -> 7"),
              std::string::npos)
        << out.summary;
    run(cmd::kWriteParams, "[1,2");  // not a document: kept
    EXPECT_EQ(state.document, changed);
}

TEST_F(DeviceStateTest, DefaultDocumentAlreadyHoldsWhatTheSettersForce) {
    // Through a const reference operator[] needs the key to exist and cannot add it, so reading
    // here does not alter the document. Where only presence matters, contains() is used.
    const json& d = state.document;
    EXPECT_EQ(d["syscfgAll"]["withholdMode"], 2);
    EXPECT_EQ(d["syscfgAll"]["EnableNoPlate"], 2);
    EXPECT_EQ(d["syscfgAll"]["triggerSysEventTime"], 0);
    EXPECT_EQ(d["syscfgSingle"]["openModelSet"][0]["openBarrierMode"], 1);
    for (const char* k : {"brightLampBrightSet", "hightimeSet", "ledBrightSet", "lcdBrightSet",
                          "volumeSet", "emptyDisplayData"}) {
        EXPECT_TRUE(d["syscfgSingle"].contains(k)) << k;
    }
}

TEST_F(DeviceStateTest, ClockCommandSetsTheDeviceClock) {
    // The time sent is an hour ahead, and the state keeps the difference in seconds rather than
    // the time itself. The tolerance of 2 allows for whole-second text and for the moments between
    // the clock readings.
    run(cmd::kSetClock, R"({"deviceId":1001,"time":{"time":")" + clockText(3600) + R"("}})");
    EXPECT_NEAR(static_cast<double>(state.clock_offset_s), 3600.0, 2.0);
    // Text that is no time keeps the earlier offset instead of clearing it.
    run(cmd::kSetClock, R"({"deviceId":1001,"time":{"time":"yesterday"}})");
    EXPECT_NEAR(static_cast<double>(state.clock_offset_s), 3600.0, 2.0);
}

TEST_F(DeviceStateTest, AuthResultSettlesThePendingRequest) {
    // Set directly, so the test needs no real request. The result must empty it and keep the
    // received body unchanged, character for character.
    state.pending_auth = R"({"plate":"A"})";
    run(cmd::kAuthResult, R"({"result":1})");
    EXPECT_FALSE(state.pending_auth.has_value());
    EXPECT_EQ(state.last_auth_result, R"({"result":1})");
}

TEST_F(DeviceStateTest, RestartAsksForALinkDropAndSimpleCommandsAreRecorded) {
    CommandOutcome out;
    run(cmd::kRestart, R"({"deviceId":1001})", &out);
    // applyCommand() only raises a flag for the restart; dropping the link is left to its caller.
    EXPECT_TRUE(out.restart);
    run(cmd::kCarport, R"({"count":-1})");
    EXPECT_EQ(state.free_spaces, -1);
    run(cmd::kCarport, R"({"count":12})");
    EXPECT_EQ(state.free_spaces, 12);
    run(cmd::kHttpParam, R"({"uploadServerUrl":"http://x/up","downloadServerUrl":""})");
    EXPECT_EQ(state.upload_url, "http://x/up");
    run(cmd::kDisplay, "any text");
    EXPECT_EQ(state.last_display, "any text");
    // A code without a named constant here and with an empty body still gets a JSON answer and is
    // counted.
    run(9999, "");
    EXPECT_EQ(state.commands[9999], 1);
}

TEST_F(DeviceStateTest, LanCommandsApplyOnlyToTheirMac) {
    ZIRU_HEAD_Para head = requestHeader(cmd::kMasterIp, 51, 0, 3);
    std::string mac = state.identity.mac;
    // The MAC is sent in lower case to show that matching ignores case. The cast is needed because
    // std::tolower() is undefined for negative char values.
    for (auto& c : mac) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A false result means the command was meant for another device, as the UDP receiver hands
    // each request to all devices.
    EXPECT_FALSE(
        state.applyLanCommand(head, R"({"mac":"00:11:22:33:44:55","masterIp":"1.2.3.4"})"));
    ASSERT_TRUE(
        state.applyLanCommand(head, R"({"mac":")" + mac + R"(","masterIp":"1.2.3.4","type":51})"));
    EXPECT_EQ(state.master_ip, "1.2.3.4");
    // The same header is reused with only the command code changed.
    head.cmd = cmd::kDeviceIp;
    ASSERT_TRUE(state.applyLanCommand(
        head, json{{"mac", state.identity.mac}, {"deviceIp", "10.0.0.9"}}.dump()));
    EXPECT_EQ(state.assigned_ip, "10.0.0.9");
    // The reply has to show the master address set above, and the MAC in the device's own spelling
    // rather than the lower-case one received.
    const json reply = json::parse(state.searchReplyBody());
    EXPECT_EQ(reply["data"]["masterIp"], "1.2.3.4");
    EXPECT_EQ(reply["data"]["machineInfo"]["mac"], state.identity.mac);
    EXPECT_EQ(reply["data"]["deviceId"], 1001);
}

// Unchanged x is left out, and the rest is expected in path order: gone, new, y.z. A removed leaf
// has "(absent)" as its new value, and strings keep their JSON quotes, so a real string cannot be
// mistaken for that marker.
TEST(DiffDocuments, ReportsAddedRemovedAndChangedLeaves) {
    const json a = {{"x", 1}, {"y", {{"z", "a"}}}, {"gone", true}};
    const json b = {{"x", 1}, {"y", {{"z", "b"}}}, {"new", 0}};
    const auto changes = diffDocuments(a, b);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].path, "gone");
    EXPECT_EQ(changes[0].after, "(absent)");
    EXPECT_EQ(changes[1].path, "new");
    EXPECT_EQ(changes[2].path, "y.z");
    EXPECT_EQ(changes[2].before, "\"a\"");
    EXPECT_TRUE(diffDocuments(a, a).empty());
}

}  // namespace
}  // namespace lanesim
