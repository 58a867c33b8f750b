// The lane query and the state summary: the JSON fields, and where each count
// is taken (requests at dispatch, acknowledgements sent, command results).
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "messages_fixture.h"

using fake::FakeLink;
using fake::SentFrame;
using msgtest::MessagesTest;
using nlohmann::json;

namespace {

constexpr uint16_t kOtherStatus = 0x4E47;

/// Calls one of the queries, checks its buffer, releases it and parses it.
json query(int (*function)(char**, int*)) {
    char* text = nullptr;
    int length = -1;
    EXPECT_EQ(function(&text, &length), SDK_OK);
    EXPECT_NE(text, nullptr);
    if (text == nullptr) return json();
    EXPECT_EQ(length, static_cast<int>(std::string(text).size()));
    json parsed = json::parse(text, nullptr, false);
    DataFree(&text);
    return parsed;
}

json laneOf(const json& lanes, uint32_t device_id) {
    for (const json& lane : lanes) {
        if (lane.at("device_id") == device_id) return lane;
    }
    return json();
}

int64_t nowMs() {
    return DeviceRegistry::nowMs();
}

}  // namespace

TEST(LanesQuery, NullOutputsAreRefusedWithoutTouchingTheOther) {
    char* text = reinterpret_cast<char*>(&text);
    int length = 5;
    for (auto function : {SDK_QueryLanes, SDK_QueryState}) {
        EXPECT_EQ(function(nullptr, &length), SDK_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(length, 5);
        EXPECT_EQ(function(&text, nullptr), SDK_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(text, reinterpret_cast<char*>(&text));
    }
}

TEST(LanesQuery, AnswersBeforeInit) {
    EXPECT_TRUE(query(SDK_QueryLanes).is_array());
    const json state = query(SDK_QueryState);
    EXPECT_EQ(state, json({{"inbound_queue", 0},
                           {"commands_in_flight", 0},
                           {"links_open", 0},
                           {"links_refused", 0},
                           {"protocol_violations", 0},
                           {"frames_timed_out", 0},
                           {"datagrams_dropped", 0},
                           {"address_conflicts", 0}}));
}

// Two registered devices answer the LAN search for one address: both lanes
// name the conflict; a device of its own address, and two devices that share
// a source address behind NAT, show none.
TEST(LanesQuery, LanesInAnAddressConflictNameIt) {
    ASSERT_EQ(fake::initSdk(true), SDK_OK);
    msgtest::deliverRequest(1797, R"({"deviceId":71,"deviceIp":"10.0.0.71"})", 71, 1, "10.0.0.71");
    msgtest::deliverRequest(1797, R"({"deviceId":72,"deviceIp":"10.0.0.72"})", 72, 2, "10.0.0.71");
    msgtest::deliverRequest(1797, R"({"deviceId":73,"deviceIp":"192.168.5.3"})", 73, 3, "10.0.0.9");
    msgtest::deliverRequest(1797, R"({"deviceId":74,"deviceIp":"192.168.5.4"})", 74, 4, "10.0.0.9");
    msgtest::drain();
    const auto reply = [](int id, const char* mac, const char* ip) {
        ZIRU_HEAD_Para head = fake::makeHead(1793, kStatusOk, 0, 5);
        head.msg_type = 0x42;
        FakeLink::instance().deliverUdpServer(
            head,
            std::string(R"({"data":{"deviceId":)") + std::to_string(id) + R"(,"deviceIp":")" + ip +
                R"(","machineInfo":{"mac":")" + mac + R"(","type":5}}})",
            ip);
    };
    reply(71, "02:00:00:00:00:71", "10.0.0.71");
    reply(72, "02:00:00:00:00:72", "10.0.0.71");  // mistyped: 72 took 71's address
    reply(73, "02:00:00:00:00:73", "192.168.5.3");
    reply(74, "02:00:00:00:00:74", "192.168.5.4");

    const json lanes = query(SDK_QueryLanes);
    const json conflict = {{"address", "10.0.0.71"},
                           {"devices", {71, 72}},
                           {"macs", {"02:00:00:00:00:71", "02:00:00:00:00:72"}}};
    EXPECT_EQ(laneOf(lanes, 71)["address_conflict"], conflict);
    EXPECT_EQ(laneOf(lanes, 72)["address_conflict"], conflict);
    EXPECT_TRUE(laneOf(lanes, 73)["address_conflict"].is_null()) << "NAT: one source address";
    EXPECT_TRUE(laneOf(lanes, 74)["address_conflict"].is_null());
    EXPECT_EQ(query(SDK_QueryState)["address_conflicts"], 1);

    ASSERT_EQ(SearchAllDevice(), SDK_OK);  // the next search starts afresh
    EXPECT_TRUE(laneOf(query(SDK_QueryLanes), 71)["address_conflict"].is_null());
    EXPECT_EQ(query(SDK_QueryState)["address_conflicts"], 0);
}

TEST_F(MessagesTest, LaneShowsHowItRegisteredAndItsTraffic) {
    const int64_t before = nowMs();
    msgtest::deliverRequest(1797, R"({"deviceId":51,"deviceIp":"10.0.0.51"})", 51);
    msgtest::deliverRequest(1956, R"({"deviceId":52})", 52, 41, "10.0.0.52");
    msgtest::deliverRequest(1908, R"({"deviceId":51})", 51);  // status, acknowledged
    msgtest::deliverRequest(1908, R"({"deviceId":77})", 77);  // unknown id: not listed
    msgtest::drain();

    // Commands to 51: one accepted, one answered with another status, one not sent.
    FakeLink::instance().onSend(
        [](const SentFrame& frame) { FakeLink::instance().answer(frame, kStatusOk, "{}"); });
    EXPECT_EQ(RemoteOperateGateOpen("51", 2), SDK_OK);
    EXPECT_EQ(DeviceRestart("51", 2), SDK_OK);
    FakeLink::instance().onSend(
        [](const SentFrame& frame) { FakeLink::instance().answer(frame, kOtherStatus, "{}"); });
    EXPECT_EQ(DeviceRestart("51", 2), SDK_ERR_DEVICE_STATUS);
    FakeLink::instance().onSend(nullptr);
    FakeLink::instance().setSendResult(0);
    EXPECT_EQ(DeviceRestart("51", 2), SDK_ERR_SEND_FAILED);
    // Refused at admission: counted nowhere.
    EXPECT_EQ(DeviceRestart("77", 2), SDK_ERR_UNKNOWN_DEVICE);

    const json lanes = query(SDK_QueryLanes);
    ASSERT_TRUE(lanes.is_array());
    ASSERT_EQ(laneOf(lanes, 77), json());
    const json first = laneOf(lanes, 51);
    ASSERT_TRUE(first.is_object()) << lanes;
    EXPECT_EQ(first["address"], msgtest::kDeviceIp);  // the source, not the reported deviceIp
    EXPECT_EQ(first["registered_by"], "registration");
    EXPECT_EQ(first["requests"], 2);          // the registration and the status
    EXPECT_EQ(first["acknowledgements"], 2);  // both are acknowledged
    EXPECT_EQ(first["commands"], json({{"0", 2}, {"11", 1}, {"14", 1}}));
    EXPECT_GE(first["last_message_ms"].get<int64_t>(), before);
    EXPECT_LE(first["last_message_ms"].get<int64_t>(), nowMs());

    const json second = laneOf(lanes, 52);
    EXPECT_EQ(second["address"], "10.0.0.52");
    EXPECT_EQ(second["registered_by"], "login");
    EXPECT_EQ(second["requests"], 1);
    EXPECT_EQ(second["commands"], json::object());
}

TEST_F(MessagesTest, LaneLinkStateAndSinceFollowTheAddressesLinks) {
    fake::FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_OPENED, 11,
                                                msgtest::kDeviceIp, 8021);
    const int64_t opened_by = nowMs();
    msgtest::deliverRequest(1797, R"({"deviceId":61})", 61);
    msgtest::drain();
    json lane = laneOf(query(SDK_QueryLanes), 61);
    EXPECT_EQ(lane["link_open"], true);
    EXPECT_LE(lane["since_ms"].get<int64_t>(), opened_by);  // since the link opened

    // A second registration keeps the counts and the link state.
    msgtest::deliverRequest(1956, R"({"deviceId":61})", 61);
    msgtest::drain();
    lane = laneOf(query(SDK_QueryLanes), 61);
    EXPECT_EQ(lane["registered_by"], "login");
    EXPECT_EQ(lane["requests"], 2);
    EXPECT_EQ(lane["link_open"], true);

    const int64_t before_close = nowMs();
    fake::FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_CLOSED, 11,
                                                msgtest::kDeviceIp, 8021);
    lane = laneOf(query(SDK_QueryLanes), 61);
    EXPECT_EQ(lane["link_open"], false);
    EXPECT_GE(lane["since_ms"].get<int64_t>(), before_close);  // since the link closed
    EXPECT_LE(lane["since_ms"].get<int64_t>(), nowMs());
}

TEST_F(MessagesTest, StateCountsCommandsInFlight) {
    fake::putDevice(62, "10.0.0.62");
    // The device answers nothing: the command stays in flight while we look.
    std::thread command([] { EXPECT_EQ(DeviceRestart("62", 1), SDK_ERR_TIMEOUT); });
    EXPECT_TRUE(fake::waitUntil([] { return query(SDK_QueryState)["commands_in_flight"] == 1; }));
    command.join();
    EXPECT_EQ(query(SDK_QueryState)["commands_in_flight"], 0);
}
