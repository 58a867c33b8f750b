// Commands from the centre: replies on the response topic with the
// correlation data, refusals that never reach a lane, one run per id.
#include <map>
#include <thread>

#include "site_fixture.h"

namespace gwtest {
namespace {

using nlohmann::json;

// Sends commands to a running gateway as the centre's client and judges each by its reply, the
// simulator's device counters and the gateway's metrics. A test first brings up its site through
// start, or by hand when the broker link has to be cut, so that the lanes are registered and the
// reply topics subscribed before the first command. From there run handles one command and its
// reply at a time, while tests that need several commands in flight publish directly and sort the
// replies by topic or correlation data.
class Commands : public SiteTest {
  protected:
    /// Each test takes a slot of its own: ctest runs them at the same time.
    void start(int slot) {
        // Lane 1002 has a list of its own without "restart", so the same fixture can show both an
        // allowed and a forbidden command; other devices fall under "*" and may run anything.
        startSite(slot, 2, [](json& c) {
            c["commands"]["allow"] = {{"*", {"*"}}, {"1002", {"open", "close", "photo"}}};
        });
        ASSERT_TRUE(lanesRegistered());
        // MQTT answers a subscription with the granted QoS, 0 to 2, or with a code from 0x80 up
        // for a failure, hence the limit of 2.
        ASSERT_LE(centre_->subscribe("centre/replies/#"), 2);
    }
    void startOrFail(int slot) { start(slot); }
    /// Sends a command and waits for its reply on a response topic of its own.
    json run(const std::string& device, const std::string& name, json payload, int expiry_s = 0) {
        // The counter gives each call a fresh topic and correlation, so the wait for one message
        // cannot be met by the reply to an earlier call.
        const std::string rt = "centre/replies/" + std::to_string(++n_);
        const std::string corr = "corr-" + std::to_string(n_);
        EXPECT_LT(
            centre_->publish(topic(device, "cmd/" + name), payload.dump(), rt, corr, expiry_s),
            0x80);
        // With no reply in 10 s the caller gets a null json, which matches no expected code, so
        // the test fails instead of hanging.
        if (!centre_->waitCount(rt, 1, 10s)) return json();
        const auto r = centre_->messages(rt).front();
        EXPECT_EQ(r.correlation, corr);
        return r.json();
    }
    // The deadline is an absolute wall-clock time in milliseconds, fixed when the payload is
    // built: cmd("waits", 1000) runs out one second after this call, not one second after it is
    // received.
    static json cmd(const std::string& id, std::int64_t deadline_in_ms = 10000) {
        return {{"id", id}, {"deadline", nowMs() + deadline_in_ms}};
    }
    int n_ = 0;
};

TEST_F(Commands, OpenRunsOnTheLaneAndRepliesWithCodeZero) {
    startOrFail(2);
    // A failed ASSERT inside start leaves only that helper, so the test has to stop itself here or
    // it would run on against a half-started site.
    if (HasFatalFailure()) return;
    const json r = run("1001", "open", cmd("c-open"));
    // The whole object is compared, so an extra member or a missing null "result" fails as well as
    // a wrong code.
    EXPECT_EQ(r, json({{"id", "c-open"}, {"code", 0}, {"text", "SDK_OK"}, {"result", nullptr}}));
    EXPECT_TRUE(sim_->device(0).snapshot().state.barrier_open);
    const json p = run("1001", "photo", cmd("c-photo"));
    EXPECT_EQ(p["code"], 0);
    const std::string name = p["result"]["name"];
    // The length in the result is that of the photo's name in characters, not of the picture.
    EXPECT_EQ(p["result"]["length"], name.size());
    EXPECT_NE(name.find(".jpg"), std::string::npos);
    json carport = cmd("c-carport");
    carport["count"] = 17;
    EXPECT_EQ(run("1001", "carport", carport)["code"], 0);
}

TEST_F(Commands, RefusalsCarryTheirCodeAndReachNoLane) {
    startOrFail(3);
    if (HasFatalFailure()) return;
    // Taken before the refusals and compared for equality at the end, because the simulator's
    // count need not start at zero.
    const int answered = sim_->device(1).snapshot().counters.commands_answered;
    struct Case {
        std::string device, name, payload;
        int code;
        std::string text;
    };
    const std::string d = std::to_string(nowMs() + 10000);
    // Each case has one defect and is otherwise valid, so the code can have only one cause.
    // "restart" goes to 1002, whose list lacks it, while "fly" goes to 1001, where every name is
    // allowed and only the unknown name is left to refuse. The expired case has a deadline 1 ms in
    // the past.
    const std::vector<Case> cases = {
        {"9999", "open", R"({"id":"u1","deadline":)" + d + "}", 18, "SDK_ERR_UNKNOWN_DEVICE"},
        {"1002", "open", R"({"id":"e1","deadline":)" + std::to_string(nowMs() - 1) + "}", 100,
         "expired"},
        {"1002", "restart", R"({"id":"n1","deadline":)" + d + "}", 101, "not_allowed"},
        {"1002", "open", "{not json", 102, "bad_request"},
        {"1002", "open", R"({"deadline":)" + d + "}", 102, "bad_request"},
        {"1001", "carport", R"({"id":"k1","count":"many","deadline":)" + d + "}", 102,
         "bad_request"},
        {"1001", "carport", R"({"id":"k2","deadline":)" + d + "}", 102, "bad_request"},
        {"1001", "open", R"({"id":"k3","deadline":"soon"})", 102, "bad_request"},
        {"1001", "fly", R"({"id":"k4","deadline":)" + d + "}", 103, "unknown_command"},
    };
    for (const auto& c : cases) {
        const std::string rt = "centre/replies/case-" + std::to_string(++n_);
        ASSERT_LT(centre_->publish(topic(c.device, "cmd/" + c.name), c.payload, rt, "x"), 0x80);
        ASSERT_TRUE(centre_->waitCount(rt, 1, 10s)) << c.payload;
        const json r = centre_->messages(rt).front().json();
        EXPECT_EQ(r["code"], c.code) << c.payload;
        EXPECT_EQ(r["text"], c.text) << c.payload;
    }
    EXPECT_FALSE(sim_->device(1).snapshot().state.barrier_open);
    EXPECT_EQ(sim_->device(1).snapshot().counters.commands_answered, answered);
}

TEST_F(Commands, ARepeatedIdRunsOnceAndGetsTheStoredReply) {
    startOrFail(4);
    if (HasFatalFailure()) return;
    const int answered = sim_->device(0).snapshot().counters.commands_answered;
    const json first = run("1001", "close", cmd("same-id"));
    // The second request has a new deadline, response topic and correlation, so only the id marks
    // it as a repeat. Since run checks the correlation, the stored reply must go out with the data
    // of the second request.
    const json again = run("1001", "close", cmd("same-id"));
    EXPECT_EQ(first["code"], 0);
    EXPECT_EQ(again, first);
    // The same id on another lane is another command.
    EXPECT_EQ(run("1002", "close", cmd("same-id"))["code"], 0);
    // Two requests to lane 1001 add one answered command; the one to 1002 is counted on the other
    // device.
    EXPECT_EQ(sim_->device(0).snapshot().counters.commands_answered, answered + 1);
}

TEST_F(Commands, ReplyToServesClientsWithoutResponseTopics) {
    startOrFail(5);
    if (HasFatalFailure()) return;
    json p = cmd("r1");
    // The value becomes the last level of the reply topic under the lane, here reply/desk7, as the
    // request has neither response topic nor correlation data.
    p["reply_to"] = "desk7";
    ASSERT_LT(centre_->publish(topic("1001", "cmd/open"), p.dump()), 0x80);
    ASSERT_TRUE(centre_->waitCount(topic("1001", "reply/desk7"), 1, 10s));
    EXPECT_EQ(centre_->messages(topic("1001", "reply/desk7")).front().json()["code"], 0);
}

TEST_F(Commands, OneSlowLaneDoesNotHoldTheOthers) {
    startOrFail(6);
    if (HasFatalFailure()) return;
    // Lane 1001 swallows barrier commands: each waits for its whole time-out.
    lanesim::Fault swallow;
    swallow.kind = lanesim::Fault::Kind::kNoAnswer;
    swallow.cmd = 1909;
    sim_->device(0).setFault(swallow);
    for (int i = 0; i < 4; ++i) {
        const std::string rt = "centre/replies/slow-" + std::to_string(i);
        ASSERT_LT(centre_->publish(topic("1001", "cmd/open"),
                                   cmd("slow" + std::to_string(i)).dump(), rt, "s"),
                  0x80);
    }
    // The clock starts once the slow commands are published. A single one holds its lane for the 3
    // s time-out, so a worker shared by the lanes could not answer "fast" within 2 s.
    const auto start = std::chrono::steady_clock::now();
    const json r = run("1002", "open", cmd("fast"));
    EXPECT_EQ(r["code"], 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(Commands, AWaitingCommandIsAnsweredExpiredAtItsDeadlineNotAtItsTurn) {
    startOrFail(12);
    if (HasFatalFailure()) return;
    // Lane 1001 swallows barrier commands: the first holds the lane for the SDK's
    // whole time-out (3 s), and the second waits behind it with a 1 s deadline.
    lanesim::Fault swallow;
    swallow.kind = lanesim::Fault::Kind::kNoAnswer;
    swallow.cmd = 1909;
    sim_->device(0).setFault(swallow);
    ASSERT_LT(centre_->publish(topic("1001", "cmd/open"), cmd("holds").dump(),
                               "centre/replies/order", "holds"),
              0x80);
    // The second command may be sent only when the first is known to occupy the lane; otherwise it
    // might not have to wait at all.
    ASSERT_TRUE(sim_->waitDevice(
        0,
        [](const lanesim::DeviceState&, const lanesim::DeviceCounters& c) {
            return c.commands_received.count(1909) != 0;
        },
        10s));
    ASSERT_LT(centre_->publish(topic("1001", "cmd/close"), cmd("waits", 1000).dump(),
                               "centre/replies/order", "waits"),
              0x80);
    // Both replies share a topic so that their arrival order can be compared. "waits" expires
    // after about 1 s and "holds" times out after about 3 s; a deadline checked only at its turn
    // would reverse them.
    ASSERT_TRUE(centre_->waitCount("centre/replies/order", 2, 15s));
    const auto replies = centre_->messages("centre/replies/order");
    EXPECT_EQ(replies[0].correlation, "waits");
    EXPECT_EQ(replies[0].json()["text"], "expired");
    EXPECT_EQ(replies[1].correlation, "holds");
    EXPECT_EQ(replies[1].json()["text"], "SDK_ERR_TIMEOUT");
    // The expired one never reached the lane.
    EXPECT_EQ(sim_->device(0).snapshot().counters.commands_received.at(1909), 1);
}

TEST_F(Commands, UnknownNamesAreCountedUnderOneLabel) {
    startOrFail(13);
    if (HasFatalFailure()) return;
    constexpr int kNames = 120;
    for (int i = 0; i < kNames; ++i)
        ASSERT_LT(
            centre_->publish(topic("1001", "cmd/made-up-" + std::to_string(i)),
                             cmd("u" + std::to_string(i)).dump(), "centre/replies/unknown", "u"),
            0x80);
    ASSERT_TRUE(centre_->waitCount("centre/replies/unknown", kNames, 60s));
    EXPECT_EQ(run("1001", "open", cmd("known"))["code"], 0);
    const std::string text = httpGet(metrics_port_, "/metrics");
    std::size_t series = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        series += line.rfind("lanegw_commands_total{", 0) == 0;
    EXPECT_EQ(series, 2u) << text;
    EXPECT_EQ(metric(text, R"(lanegw_commands_total{command="_unknown",result="unknown_command"})"),
              kNames);
    EXPECT_EQ(metric(text, R"(lanegw_commands_total{command="open",result="SDK_OK"})"), 1);
    // The health report's map holds the same two entries.
    ASSERT_TRUE(centre_->waitFor(
        [](const std::vector<Received>& all) {
            for (const auto& m : all)
                if (m.topic.find("/gw/health") != std::string::npos &&
                    m.json()["commands"].size() == 2)
                    return true;
            return false;
        },
        10s));
}

TEST_F(Commands, CommandsSentWhileTheGatewayIsAwayAreAnsweredWhenItIsBack) {
    // The gateway reaches the broker through a link the test can cut.
    ASSERT_TRUE(broker_->start()) << broker_->log();
    Proxy uplink(broker_->port());
    ASSERT_TRUE(uplink.start());
    const std::string via = "tcp://127.0.0.1:" + std::to_string(uplink.port());
    startSite(
        14, 1, [&](json& c) { c["broker"]["uris"] = {via}; }, false);
    // The centre connects to the broker directly, so cutting the proxy takes away only the gateway
    // and commands can still be published.
    centre_ = std::make_unique<Client>();
    ASSERT_TRUE(centre_->connect(broker_->uri(), Client::named("centre-14")));
    ASSERT_LE(centre_->subscribe("centre/replies/#"), 2);
    ASSERT_LE(centre_->subscribe(topic("gw", "state")), 2);
    ASSERT_TRUE(lanesRegistered());
    auto connected = [&] {
        return metric(httpGet(metrics_port_, "/metrics"), "lanegw_broker_connected");
    };
    auto waitConnected = [&](double want) {
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (connected() != want && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);  // polls the metrics endpoint with a deadline
        // Reads the metric once more after the loop, so the result is the state at the end,
        // whether the loop ended by a match or by the 15 s limit.
        return connected() == want;
    };
    ASSERT_TRUE(centre_->waitFor(
        [&](const std::vector<Received>& all) {
            for (const auto& m : all)
                if (m.topic == topic("gw", "state") && m.json()["state"] == "online") return true;
            return false;
        },
        10s));
    // A round trip proves the subscription is in place before the blip.
    EXPECT_EQ(run("1001", "close", cmd("before"))["code"], 0);

    uplink.cut();
    ASSERT_TRUE(waitConnected(0));
    // Read before the command is built, so the real deadline may be a few milliseconds later. The
    // 200 ms added below cover that: a deadline at 305 ms has passed when the link returns at 500
    // ms.
    const std::int64_t short_deadline = nowMs() + 300;
    ASSERT_LT(centre_->publish(topic("1001", "cmd/open"), cmd("late", 300).dump(),
                               "centre/replies/away", "late"),
              0x80);
    ASSERT_LT(centre_->publish(topic("1001", "cmd/open"), cmd("kept", 30000).dump(),
                               "centre/replies/away", "kept"),
              0x80);
    // The blip outlasts the first command's deadline.
    std::this_thread::sleep_until(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(short_deadline + 200)));
    uplink.restore();
    ASSERT_TRUE(centre_->waitCount("centre/replies/away", 2, 20s)) << gatewayLog();
    // Keyed by correlation because the order of the two replies is not part of what is checked.
    std::map<std::string, json> by;
    for (const auto& r : centre_->messages("centre/replies/away")) by[r.correlation] = r.json();
    EXPECT_EQ(by["late"]["text"], "expired");
    EXPECT_EQ(by["kept"]["code"], 0);
    // Only the one still in time opened the barrier.
    EXPECT_EQ(sim_->device(0).snapshot().state.gate_opened, 1);
}

}  // namespace
}  // namespace gwtest
