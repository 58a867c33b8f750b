// Events of a lane reach the broker on their topics with their exact JSON, in
// per-device order; state and health are published.
#include <signal.h>

#include <map>
#include <set>

#include "lanesim/protocol.h"
#include "site_fixture.h"

namespace gwtest {
namespace {

using nlohmann::json;
namespace req = lanesim::req;

// Makes a simulated lane send its events and checks what the centre receives through the gateway
// and the broker: topic, envelope, unchanged data and an unbroken sequence per device. The second
// test follows the retained states and the health report from start to a clean stop, partly
// through a client that joins late. Both wait for the lanes to register first, since that
// registration is itself the first event of a lane.
class Events : public SiteTest {};

TEST_F(Events, EveryKindArrivesOnItsTopicWithTheDevicesJsonInSeqOrder) {
    startSite(0, 2);
    ASSERT_TRUE(lanesRegistered());
    struct Case {
        uint16_t code;
        const char* kind;
        json body;
    };
    const std::vector<Case> cases = {
        {req::kStatus, "status", {{"deviceId", 1001}, {"gateState", 0}, {"online", 1}}},
        {req::kInRecord, "entry",
         json::array({{{"plate", "E1"}, {"n", 1}}, {{"plate", "E2"}, {"n", 2}}})},
        {req::kOutRecord, "exit", json::array({{{"plate", "X1"}, {"amount", 500}}})},
        {req::kCharge, "payment", {{"plate", "P1"}, {"amount", 1200}}},
        {req::kEvent, "event", {{"eventType", 3}, {"text", "door"}}},
        {req::kAuth, "auth", {{"plate", "A1"}, {"dir", "in"}}},
    };
    // Taken before the first request is sent, so it is a lower bound for each event's timestamp.
    const std::int64_t before = nowMs();
    // All six requests go out before the first wait, so the events travel close together and their
    // order is really tested.
    for (const auto& c : cases) sim_->device(0).sendRequest(c.code, c.body.dump());
    for (const auto& c : cases) {
        ASSERT_TRUE(centre_->waitCount(topic("1001", std::string("evt/") + c.kind), 1, 10s))
            << c.kind;
        const auto got = centre_->messages(topic("1001", std::string("evt/") + c.kind));
        const json j = got.front().json();
        EXPECT_EQ(j["site"], site());
        EXPECT_EQ(j["device"], "1001");
        EXPECT_EQ(j["kind"], c.kind);
        EXPECT_GE(j["ts"].get<std::int64_t>(), before);
        EXPECT_TRUE(j["id"].is_string());
        // An event delivered while the broker is reachable must not have the "replayed" member at
        // all, not even as false.
        EXPECT_FALSE(j.contains("replayed")) << got.front().payload;
        EXPECT_EQ(j["data"], c.body) << c.kind << ": " << got.front().payload;
    }
    // The registration was the lane's first event: seq 1, then one per event, in order.
    const auto all = centre_->messages(topic("1001", "evt/"));
    std::vector<std::int64_t> seqs;
    std::set<std::string> ids;
    for (const auto& m : all) {
        seqs.push_back(m.json()["seq"].get<std::int64_t>());
        ids.insert(m.json()["id"].get<std::string>());
    }
    // Six events and the registration make at least 7. More are accepted, as a connection event
    // may also appear under the lane.
    ASSERT_GE(seqs.size(), cases.size() + 1);
    // Comparing with the arrival position finds a gap, a repeat and a swap alike: seven events
    // must read 1 to 7.
    for (std::size_t i = 0; i < seqs.size(); ++i)
        EXPECT_EQ(seqs[i], static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(ids.size(), all.size());
    EXPECT_EQ(centre_->messages(topic("1001", "evt/register")).front().json()["data"]["deviceId"],
              "1001");
    // The other lane counts its own seq.
    EXPECT_EQ(centre_->messages(topic("1002", "evt/register")).front().json()["seq"], 1);
}

TEST_F(Events, GatewayAndLaneStatesAreRetainedAndHealthIsReported) {
    startSite(1, 1);
    ASSERT_TRUE(lanesRegistered());
    ASSERT_TRUE(centre_->waitCount(topic("1001", "state"), 1, 10s));
    // Looks at the latest state, since an earlier one may have been published before the lane
    // registered.
    EXPECT_EQ(centre_->messages(topic("1001", "state")).back().json()["registered"], true);
    ASSERT_TRUE(centre_->waitCount(topic("gw", "health"), 1, 10s));
    const json h = centre_->messages(topic("gw", "health")).back().json();
    for (const char* k :
         {"queue", "dropped", "reconnects", "commands", "command_latency_ms", "devices"})
        EXPECT_TRUE(h.contains(k)) << k;
    // A late subscriber sees the retained states at once.
    Client late;
    ASSERT_TRUE(late.connect(broker_->uri(), Client::named("late")));
    // The "+" stands for exactly one topic level, so this single subscription covers the gateway
    // and its lane. Both states were published before this client came, so the broker must have
    // kept them.
    ASSERT_LE(late.subscribe("lanes/v1/" + site() + "/+/state"), 2);
    ASSERT_TRUE(late.waitCount(topic("gw", "state"), 1, 5s));
    EXPECT_EQ(late.messages(topic("gw", "state")).front().json()["state"], "online");
    ASSERT_TRUE(late.waitCount(topic("1001", "state"), 1, 5s));
    // /metrics shows the same figures; /healthz is up while the broker is.
    int status = 0;
    const std::string text = httpGet(metrics_port_, "/metrics", &status);
    EXPECT_EQ(status, 200);
    EXPECT_GE(metric(text, "lanegw_events_published_total"), 1);
    EXPECT_EQ(metric(text, "lanegw_devices"), 1);
    httpGet(metrics_port_, "/healthz", &status);
    EXPECT_EQ(status, 200);
    // A clean stop says offline, retained.
    gateway_.signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(gateway_.wait(15s, &code));
    EXPECT_EQ(code, 0);
    // Searches all messages, because this client already holds the "online" state it received on
    // joining.
    ASSERT_TRUE(late.waitFor(
        [&](const std::vector<Received>& all) {
            for (const auto& m : all)
                if (m.topic == topic("gw", "state") && m.json()["state"] == "offline") return true;
            return false;
        },
        5s));
}

}  // namespace
}  // namespace gwtest
