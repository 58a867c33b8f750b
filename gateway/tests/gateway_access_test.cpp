// Access: the shipped ACL confines a site to its subtree and the centre to
// commands and reading; a wrong password or an ACL refusal is logged and
// retried with back-off; a tiny queue drops by its policy and says so.
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "lanesim/protocol.h"
#include "site_fixture.h"

namespace gwtest {
namespace {

using nlohmann::json;

constexpr int kNotAuthorized = 0x87;

/// A broker with the shipped ACL and three users: sites s1 and s2, the centre.
class Access : public SiteTest {
  protected:
    std::string secured() {
        const std::string pw = dir() + "/passwd";
        for (const auto& [user, pass] :
             {std::pair{"s1", "pw1"}, {"s2", "pw2"}, {"centre", "pwc"}, {"operator", "pwo"}}) {
            const std::string cmd = std::string("mosquitto_passwd ") +
                                    (user == std::string("s1") ? "-c " : "") + "-b '" + pw + "' " +
                                    user + " " + pass;
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
        return "allow_anonymous false\npassword_file " + pw +
               "\nacl_file " EXAMPLES_DIR "/mosquitto.acl\n";
    }
    static Client::Options user(const std::string& id, const std::string& name,
                                const std::string& pass) {
        Client::Options o = Client::named(id);
        o.username = name;
        o.password = pass;
        return o;
    }
    double figure(const std::string& sample) {
        return metric(httpGet(metrics_port_, "/metrics"), sample);
    }
};

TEST_F(Access, TheShippedAclConfinesSitesAndTheCentre) {
    ASSERT_TRUE(broker_->start(secured())) << broker_->log();
    Client site1, centre;
    ASSERT_TRUE(site1.connect(broker_->uri(), user("gw-s1", "s1", "pw1")));
    ASSERT_TRUE(centre.connect(broker_->uri(), user("centre", "centre", "pwc")));
    ASSERT_LE(centre.subscribe("lanes/v1/#"), 1);
    ASSERT_LE(site1.subscribe("lanes/v1/s1/+/cmd/+"), 1);
    // The broker grants a subscription beyond the site's subtree but delivers nothing of it.
    site1.subscribe("lanes/v1/s2/#");
    Client site2;
    ASSERT_TRUE(site2.connect(broker_->uri(), user("gw-s2", "s2", "pw2")));
    EXPECT_LT(site2.publish("lanes/v1/s2/2001/evt/status", "{}"), 0x80);
    EXPECT_LT(site1.publish("lanes/v1/s1/1001/evt/status", "{}"), 0x80);
    EXPECT_EQ(site1.publish("lanes/v1/s2/1001/evt/status", "{}"), kNotAuthorized);
    EXPECT_EQ(site1.publish("elsewhere/x", "{}"), kNotAuthorized);
    EXPECT_LT(centre.publish("lanes/v1/s1/1001/cmd/open", "{}"), 0x80);
    EXPECT_EQ(centre.publish("lanes/v1/s1/1001/evt/status", "{}"), kNotAuthorized);
    ASSERT_TRUE(site1.waitCount("lanes/v1/s1/1001/cmd/open", 1, 5s));
    ASSERT_TRUE(centre.waitCount("lanes/v1/s1/1001/evt/status", 1, 5s));
    ASSERT_TRUE(centre.waitCount("lanes/v1/s2/2001/evt/status", 1, 5s));
    EXPECT_EQ(site1.messages("lanes/v1/s2/").size(), 0u);
    EXPECT_EQ(centre.messages("lanes/v1/s1/1001/evt/").size(), 1u);
}

TEST_F(Access, OnlyAnOperatorMayReloadASite) {
    ASSERT_TRUE(broker_->start(secured())) << broker_->log();
    startSite(
        19, 1,
        [](json& c) {
            c["broker"]["username"] = "s1";
            c["broker"]["password"] = "pw1";
        },
        false);
    Client centre, op;
    ASSERT_TRUE(centre.connect(broker_->uri(), user("centre", "centre", "pwc")));
    ASSERT_TRUE(op.connect(broker_->uri(), user("operator", "operator", "pwo")));
    ASSERT_LE(op.subscribe("lanes/v1/s1/gw/reply/#"), 1);
    ASSERT_TRUE(lanesRegistered());
    const std::string cmd = json{{"id", "r1"}, {"deadline", nowMs() + 10000}}.dump();
    EXPECT_EQ(centre.publish("lanes/v1/s1/gw/cmd/reload", cmd), kNotAuthorized);
    EXPECT_LT(centre.publish("lanes/v1/s1/gw/cmd/state", cmd), 0x80);
    // The operator's reply lies in the site's subtree, where the gateway may write.
    ASSERT_LT(op.publish("lanes/v1/s1/gw/cmd/reload", cmd, "lanes/v1/s1/gw/reply/op", "o"), 0x80);
    ASSERT_TRUE(op.waitCount("lanes/v1/s1/gw/reply/op", 1, 10s)) << gatewayLog();
    EXPECT_EQ(op.messages("lanes/v1/s1/gw/reply/op").front().json()["code"], 0);
    EXPECT_EQ(op.messages("lanes/v1/s1/gw/reply/op").size(), 1u);
}

TEST_F(Access, AWrongPasswordIsLoggedAndRetriedWithBackOff) {
    ASSERT_TRUE(broker_->start(secured())) << broker_->log();
    startSite(
        8, 1,
        [](json& c) {
            c["site"] = "s1";
            c["broker"]["username"] = "s1";
            c["broker"]["password"] = "wrong";
            c["broker"]["reconnect_min_ms"] = 200;
            c["broker"]["reconnect_max_ms"] = 2000;
        },
        false);
    ASSERT_TRUE(lanesRegistered());   // the lanes are served while the broker refuses
    std::this_thread::sleep_for(3s);  // the span over which attempts are counted
    ASSERT_TRUE(gateway_.running());
    const double failures = figure("lanegw_broker_connect_failures_total");
    EXPECT_GE(failures, 2);
    EXPECT_LE(failures, 8) << "no back-off";
    EXPECT_NE(gatewayLog().find("the broker refused the connection: Not authorized"),
              std::string::npos)
        << gatewayLog();
    int status = 0;
    httpGet(metrics_port_, "/healthz", &status);
    EXPECT_EQ(status, 503);
}

TEST_F(Access, AnAclRefusalIsLoggedAndTheEventsStayQueued) {
    ASSERT_TRUE(broker_->start(secured())) << broker_->log();
    // Logs in as s1 but serves site s2: the ACL refuses every publication.
    startSite(
        9, 1,
        [](json& c) {
            c["site"] = "s2";
            c["broker"]["username"] = "s1";
            c["broker"]["password"] = "pw1";
        },
        false);
    ASSERT_TRUE(lanesRegistered());
    sim_->device(0).sendRequest(lanesim::req::kInRecord, R"({"plate":"Q1"})");
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (figure("lanegw_events_refused_total") < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);  // polls the metrics endpoint with a deadline
    EXPECT_GE(figure("lanegw_events_refused_total"), 1);
    EXPECT_GE(figure("lanegw_queue_depth"), 2);  // the registration and the record
    EXPECT_EQ(figure("lanegw_events_published_total"), 0);
    std::this_thread::sleep_for(2s);
    // Paused with back-off, not retried in a loop.
    EXPECT_LE(figure("lanegw_events_refused_total"), 20);
    EXPECT_TRUE(gateway_.running());
    EXPECT_NE(gatewayLog().find("refused an event: Not authorized"), std::string::npos)
        << gatewayLog();
}

TEST_F(Access, ATinyQueueDropsStatusFirstAndCountsItInMetrics) {
    startSite(
        10, 1, [](json& c) { c["queue"]["max_bytes"] = 4096; }, false);
    ASSERT_TRUE(lanesRegistered());
    for (int i = 0; i < 30; ++i)
        sim_->device(0).sendRequest(
            lanesim::req::kStatus,
            R"({"deviceId":1001,"gateState":0,"note":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})");
    for (int i = 0; i < 5; ++i)
        sim_->device(0).sendRequest(lanesim::req::kInRecord,
                                    R"({"plate":"T)" + std::to_string(i) + R"("})");
    ASSERT_TRUE(sim_->waitDevice(
        0,
        [](const lanesim::DeviceState&, const lanesim::DeviceCounters& c) {
            return c.acks_ok >= 36;
        },
        10s));
    EXPECT_GT(figure("lanegw_queue_dropped_total{class=\"status\",reason=\"full\"}"), 0);
    EXPECT_EQ(figure("lanegw_queue_dropped_total{class=\"record\",reason=\"full\"}"), 0);
    EXPECT_LE(figure("lanegw_queue_bytes"), 4096);
    // Once the broker is there, what is left goes out: the five records among it.
    ASSERT_TRUE(broker_->start());
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (figure("lanegw_queue_depth") != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);  // polls the metrics endpoint with a deadline
    EXPECT_EQ(figure("lanegw_queue_depth"), 0);
    EXPECT_GE(figure("lanegw_events_replayed_total"), 5);
}

}  // namespace
}  // namespace gwtest
