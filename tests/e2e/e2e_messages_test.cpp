// Device messages over real sockets: registration and login reach the
// discovery callback, every business message reaches its callback, and every
// acknowledgement (or time answer) reaches the device intact.
#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "lanesim/protocol.h"
#include "lanesim/request_bodies.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using lanesim::DeviceCounters;
using lanesim::DeviceState;
using nlohmann::json;

class Messages : public LaneTest {};

// Device i has the id 1001 + i and the address 127.0.0.(2 + i), which the address filters in these
// tests rely on.
TEST_F(Messages, RegistrationIsReportedAndAcknowledged) {
    start(kSlotRegistration, 2);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto s = snap(i);
        EXPECT_EQ(s.counters.registrations_acked, 1);
        EXPECT_EQ(s.counters.acks_malformed, 0);
    }
    const auto reports = Recorder::get().calls("discovery");
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& r : reports) {
        const json j = json::parse(r.text);
        // Reports may arrive in either order, so the index comes from the id and not from the
        // position. The id is a string here, unlike the number in a search report.
        const std::size_t i = j["deviceId"] == "1001" ? 0 : 1;
        EXPECT_EQ(j["deviceId"], id(i));
        EXPECT_EQ(j["deviceIp"], snap(i).state.identity.ip);
        // 0 marks a registration; a login after a lost link reports 1.
        EXPECT_EQ(j["registerState"], 0);
        EXPECT_EQ(j["model"], "LC-3000");
        EXPECT_EQ(j["type"], 5);
    }
    // Each link's opening was notified with the nominal device port (on the
    // SDK's notification thread, so it may come after the report).
    ASSERT_TRUE(Recorder::get().waitFor("connection", "127.0.0.2", 1, 5s));
    const auto opened = Recorder::get().calls("connection", "127.0.0.2");
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.front().status, 1);
    EXPECT_NE(opened.front().text.find(" 8021"), std::string::npos) << opened.front().text;
}

// After a dropped link the device logs in instead of registering again, and the SDK must accept
// commands for it as before.
TEST_F(Messages, ReconnectingDeviceLogsInWithItsLinkAddress) {
    start(kSlotLogin, 1);
    device(0).dropLink(100);
    // Counts are totals since the start: the registration's report and then the login's.
    ASSERT_TRUE(Recorder::get().waitFor("discovery", "", 2, 10s));
    const json login = json::parse(Recorder::get().calls("discovery").back().text);
    // The whole object is compared, so an extra or missing member fails too. Only the address and
    // the id are filled in, and the other address members stay empty.
    EXPECT_EQ(login,
              json::parse(R"({"deviceIp":"127.0.0.2","netMask":"","gatewayIp":"","masterIp":"",)"
                          R"("parentId":0,"deviceId":"1001","registerState":1})"));
    ASSERT_TRUE(waitDevice(0, [](const DeviceState&, const DeviceCounters& c) {
        return c.registered && c.registrations_acked == 2;
    }));
    // Waiting for three calls also makes index 1, the closing, valid to read.
    ASSERT_TRUE(Recorder::get().waitFor("connection", "127.0.0.2", 3, 5s));  // open, close, open
    EXPECT_EQ(Recorder::get().calls("connection", "127.0.0.2")[1].status, 0);
    // The first link is gone, so success means that the command went out over the new one.
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
}

TEST_F(Messages, EveryMessageTypeReachesItsCallbackAndIsAnswered) {
    start(kSlotMessages, 1);
    auto& d = device(0);
    const std::string status = R"({"deviceId":1001,"online":1})";
    // Entry and exit records are sent as single objects but reach the callback as arrays: {...}
    // arrives as [{...}]. The other kinds arrive as they were sent.
    const std::string entry = R"({"plate":"粤B12345","recordId":"IN-1"})";
    const std::string exit = R"({"plate":"粤B12345","recordId":"OUT-1"})";
    const std::string pay = R"({"amount":500,"orderId":"P-1"})";
    const std::string event = R"({"eventType":"gateHeldOpen"})";
    const std::string auth = R"({"plate":"粤B12345","authId":"A-1"})";
    d.sendRequest(lanesim::req::kStatus, status);
    d.sendRequest(lanesim::req::kInRecord, entry);
    d.sendRequest(lanesim::req::kOutRecord, exit);
    d.sendRequest(lanesim::req::kCharge, pay);
    d.sendRequest(lanesim::req::kEvent, event);
    d.sendRequest(lanesim::req::kAuth, auth);
    // A time request has no entry in the expected callbacks; its effect is seen only in the
    // device's count of time answers.
    d.sendRequest(lanesim::req::kTime, R"({"deviceId":1001})");

    const std::pair<const char*, std::string> expected[] = {
        {"status", status}, {"in", "[" + entry + "]"}, {"out", "[" + exit + "]"},
        {"charge", pay},    {"event", event},          {"auth", auth},
    };
    for (const auto& [kind, text] : expected) {
        ASSERT_TRUE(Recorder::get().waitFor(kind, id(0), 1, 10s)) << kind;
        // Compared as text and not as parsed JSON, so a change in spacing or key order would fail.
        EXPECT_EQ(Recorder::get().calls(kind, id(0)).front().text, text) << kind;
    }
    // Five acknowledgements besides the registration's, one time answer, nothing for auth.
    ASSERT_TRUE(waitDevice(0,
                           [](const DeviceState&, const DeviceCounters& c) {
                               // Status, in, out, charge and event give five, plus the
                               // registration: 6.
                               return c.acks_ok == 6 && c.time_answers_ok == 1;
                           }))
        << "acks " << snap(0).counters.acks_ok << " time " << snap(0).counters.time_answers_ok;
    const auto c = snap(0).counters;
    EXPECT_EQ(c.acks_malformed, 0);
    EXPECT_EQ(c.unexpected_answers, 0);
    // A login would have added a second report, so one report means that the device did not have
    // to log in again during the exchange.
    EXPECT_TRUE(Recorder::get().calls("discovery").size() == 1u);
}

TEST_F(Messages, RecordArraysArriveUnchangedAndAreAcknowledgedPerElement) {
    start(kSlotRecordForms, 1);
    auto& d = device(0);
    // The spaces after the commas are deliberate test data: an array must be passed on byte for
    // byte, not parsed and printed again.
    const std::string three = R"([{"plate":"A"}, {"plate":"B"}, {"plate":"C"}])";
    d.sendRequest(lanesim::req::kInRecord, three);
    // An empty array still causes a callback, with the text "[]".
    d.sendRequest(lanesim::req::kOutRecord, "[]");
    // Not an array, so it is wrapped like a single object: 7 arrives as [7].
    d.sendRequest(lanesim::req::kInRecord, "7");
    ASSERT_TRUE(Recorder::get().waitFor("in", id(0), 2, 10s));
    ASSERT_TRUE(Recorder::get().waitFor("out", id(0), 1, 10s));
    const auto in = Recorder::get().calls("in", id(0));
    // The indexes follow the order of sending: the array of three first, the bare number second.
    EXPECT_EQ(in[0].text, three);
    EXPECT_EQ(in[1].text, "[7]");
    EXPECT_EQ(Recorder::get().calls("out", id(0))[0].text, "[]");
    // The device checked the three-object acknowledgement and the single forms.
    ASSERT_TRUE(
        waitDevice(0, [](const DeviceState&, const DeviceCounters& c) { return c.acks_ok == 4; }));
    // The four good acknowledgements are the registration's and one for each of the three
    // messages; the array of three counts once.
    EXPECT_EQ(snap(0).counters.acks_malformed, 0);
}

TEST_F(Messages, PeriodicStatusReportsKeepArrivingAndAreAcknowledged) {
    start(kSlotPeriodicStatus, 2, [](lanesim::SimConfig& c) { c.link.status_interval_ms = 100; });
    ASSERT_TRUE(Recorder::get().waitFor("status", id(0), 3, 10s));
    ASSERT_TRUE(Recorder::get().waitFor("status", id(1), 3, 10s));
    const json report = json::parse(Recorder::get().calls("status", id(1)).front().text);
    EXPECT_EQ(report["deviceId"], 1002);
    EXPECT_EQ(report["deviceIp"], "127.0.0.3");
    // Registration plus three status reports makes 4; "at least", because reports keep coming
    // every 100 ms while the test looks.
    ASSERT_TRUE(
        waitDevice(1, [](const DeviceState&, const DeviceCounters& c) { return c.acks_ok >= 4; }));
    EXPECT_EQ(snap(1).counters.acks_malformed, 0);
}

}  // namespace
}  // namespace e2e
