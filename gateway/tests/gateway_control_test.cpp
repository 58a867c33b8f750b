// The gateway's own commands and its reload: a fresh full state on request,
// and a changed file applied (SIGHUP or gw/cmd/reload) without dropping a
// lane's link, or refused whole with its reason.
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "site_fixture.h"

namespace gwtest {
namespace {

using nlohmann::json;

// Changes the gateway's configuration while it runs and checks what is applied, what waits for a
// restart and what is refused. The fixture's tests edit a copy of the site's configuration, write
// it over the gateway's file and trigger a reload by signal or command, then read the outcome from
// replies, the log and the simulator's connection counts. The file must be complete before the
// trigger, as the gateway reads it on its own time. A separate test without a site runs the
// program on bad configurations and compares its check mode with a real start.
class Control : public SiteTest {
  protected:
    void start(int slot, std::size_t lanes) {
        startSite(slot, lanes, [](json& c) {
            // Lanes may only run "open" at first, so a "close" or "restart" that succeeds later
            // proves that a new list is in force.
            c["commands"]["allow"] = {{"*", {"open"}}, {"gw", {"*"}}};
        });
        ASSERT_TRUE(lanesRegistered());
        ASSERT_LE(centre_->subscribe("centre/replies/#"), 2);
    }
    json run(const std::string& device, const std::string& name) {
        const std::string rt = "centre/replies/" + std::to_string(++n_);
        const json payload = {{"id", "c" + std::to_string(n_)}, {"deadline", nowMs() + 10000}};
        EXPECT_LT(centre_->publish(topic(device, "cmd/" + name), payload.dump(), rt, "x"), 0x80);
        if (!centre_->waitCount(rt, 1, 10s)) return json();
        return centre_->messages(rt).front().json();
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so a reload requested next finds the whole text.
    void rewrite(const std::string& text) { std::ofstream(dir() + "/lanegw.json") << text; }
    // Searches the log from its beginning, so a text that an earlier step already wrote would
    // match at once; each awaited message has to be new.
    bool logShows(const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (gatewayLog().find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);  // polls the gateway's log with a deadline
        return gatewayLog().find(text) != std::string::npos;
    }
    // Sums the connections over all simulated lanes. A lane that drops and comes back raises the
    // sum, so equal sums before and after mean that none reconnected.
    int connects() {
        int n = 0;
        for (std::size_t d = 0; d < sim_->size(); ++d)
            n += sim_->device(d).snapshot().counters.connects;
        return n;
    }
    int n_ = 0;
};

TEST_F(Control, StateOnRequestRepublishesEveryRetainedState) {
    start(15, 3);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(centre_->waitCount(topic("1003", "state"), 1, 10s));
    // Discards the states from start-up, so that only those published on request can satisfy the
    // wait below.
    centre_->clear();
    const json r = run("gw", "state");
    EXPECT_EQ(r["code"], 0) << r;
    EXPECT_EQ(r["result"], json({{"lanes", 3}}));
    ASSERT_TRUE(centre_->waitFor(
        [&](const std::vector<Received>& all) {
            std::set<std::string> lanes;
            bool gw = false;
            for (const auto& m : all) {
                // Assigned and not accumulated, so the latest gateway state decides.
                if (m.topic == topic("gw", "state")) gw = m.json()["reason"] == "requested";
                // The 6 is the length of "/state". Devices go into a set, so a lane that publishes
                // twice counts once and a size of 3 needs all three lanes.
                if (m.topic.size() > 6 && m.topic.compare(m.topic.size() - 6, 6, "/state") == 0 &&
                    m.json()["registered"] == true)
                    lanes.insert(m.json()["device"].get<std::string>());
            }
            return gw && lanes.size() == 3;
        },
        10s));
    // A lane has no such command.
    EXPECT_EQ(run("1001", "state")["text"], "bad_request");
}

TEST_F(Control, SighupAppliesTheNewAllowListWithoutDroppingALane) {
    start(16, 2);
    if (HasFatalFailure()) return;
    EXPECT_EQ(run("1001", "close")["text"], "not_allowed");
    const int links = connects();
    json next = config_;
    next["commands"]["allow"] = {{"*", {"open", "close"}}, {"gw", {"*"}}};
    next["log_level"] = "debug";
    next["broker"]["keepalive_s"] = 45;
    rewrite(next.dump(2));
    gateway_.signal(SIGHUP);
    // One message must report both groups: the allow-list and log level changed at once, the
    // keepalive only named for the next start.
    ASSERT_TRUE(logShows("reload: " + dir() +
                         "/lanegw.json: applied commands.allow, log_level; "
                         "broker.keepalive_s changed and take effect at the next start"))
        << gatewayLog();
    EXPECT_EQ(run("1001", "close")["code"], 0);
    // A file with a problem is refused whole: the running settings stay.
    rewrite(next.dump(2).substr(0, next.dump(2).size() - 2) + ",\n  \"site\": \"x\"\n}");
    gateway_.signal(SIGHUP);
    ASSERT_TRUE(logShows("'site' is given twice in one object; the running configuration stays"))
        << gatewayLog();
    EXPECT_EQ(run("1002", "close")["code"], 0);
    EXPECT_TRUE(gateway_.running());
    EXPECT_EQ(connects(), links) << "a lane's link was dropped";
    for (const auto& m : centre_->messages("lanes/v1/")) {
        if (m.topic.find("/evt/connection") == std::string::npos) continue;
        EXPECT_EQ(m.json()["data"]["status"], "opened") << m.payload;
    }
}

TEST_F(Control, TheReloadCommandRepliesWithWhatItAppliedOrWhyItRefused) {
    start(17, 1);
    if (HasFatalFailure()) return;
    json next = config_;
    // There is no "gw" entry any more, so the second reload below also shows that "*" covers the
    // gateway's own commands.
    next["commands"]["allow"] = {{"*", {"*"}}};
    next["health_interval_s"] = 2;
    next["sdk"]["enable_udp"] = true;
    rewrite(next.dump());
    const json ok = run("gw", "reload");
    EXPECT_EQ(ok["code"], 0) << ok;
    EXPECT_EQ(ok["result"], json({{"applied", {"commands.allow", "health_interval_s"}},
                                  {"restart_needed", {"sdk"}}}));
    // Added on top of the first reload's changes, so this value is the only new problem in the
    // file.
    next["queue"]["max_bytes"] = 10;
    rewrite(next.dump());
    const json refused = run("gw", "reload");
    EXPECT_EQ(refused["code"], 106) << refused;
    EXPECT_EQ(refused["text"], "config_refused");
    EXPECT_NE(refused["detail"].get<std::string>().find("queue.max_bytes: must be a whole number"),
              std::string::npos)
        << refused;
    EXPECT_EQ(run("1001", "restart")["code"], 0);  // the allow-list of the first reload holds
}

/// --check-config and a start read the file and the environment alike: what
/// one refuses, the other does, with the same words.
TEST(ConfigCheck, CheckConfigRefusesWhatAStartRefuses) {
    char tmpl[] = "/tmp/lanegw-check-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const json base = baseConfig("s1", "tcp://127.0.0.1:1", dir + "/queue.db", 0, 0);
    struct Case {
        std::string text;
        const char* env;  // NAME=value, or null
        std::string problem;
    };
    // The causes differ: an environment variable, the file's own text, and a file it names that
    // was never created. In the second, the closing brace is cut off to append another "site".
    const std::vector<Case> cases = {
        {base.dump(), "LANEGW_PORT_OFFSET=60000",
         "LANEGW_PORT_OFFSET: '60000' must be a whole number from 0 to 45000"},
        {base.dump().substr(0, base.dump().size() - 1) + R"(,"site":"s2"})", nullptr,
         "'site' is given twice in one object"},
        {[&] {
             json c = base;
             c["broker"]["tls"]["ca_file"] = dir + "/ca.pem";
             return c.dump();
         }(),
         nullptr, "broker.tls.ca_file: no file " + dir + "/ca.pem"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = dir + "/c" + std::to_string(++n) + ".json";
        std::ofstream(file) << c.text;
        // putenv keeps the pointer itself and makes no copy; the text is a string literal, so it
        // outlives the child processes that inherit it.
        if (c.env != nullptr) ::putenv(const_cast<char*>(c.env));
        for (const bool check : {true, false}) {
            Child lanegw;
            const std::string log = dir + "/out" + std::to_string(n) + (check ? "c" : "s");
            std::vector<std::string> argv = {lanegwPath()};
            if (check) argv.push_back("--check-config");
            argv.push_back(file);
            ASSERT_TRUE(lanegw.start(argv, log));
            int status = -1;
            // A start that accepted the configuration would keep running, so the time limit also
            // catches a missing refusal.
            ASSERT_TRUE(lanegw.wait(10s, &status)) << file;
            EXPECT_EQ(status, 1) << (check ? "--check-config " : "start ") << file;
            std::ifstream in(log);
            std::stringstream out;
            out << in.rdbuf();
            EXPECT_NE(out.str().find(c.problem), std::string::npos)
                << (check ? "--check-config: " : "start: ") << out.str();
        }
        // Removes the variable, whose name is the part before "=", so that the next case does not
        // inherit it.
        if (c.env != nullptr)
            ::unsetenv(std::string(c.env).substr(0, std::string(c.env).find('=')).c_str());
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace gwtest
