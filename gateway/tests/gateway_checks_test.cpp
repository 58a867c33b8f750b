// Configuration and command arguments: what is refused, and why.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "command_table.h"
#include "config.h"
#include "event_format.h"

namespace lanegw {
namespace {

using nlohmann::json;

// The result of parseConfig is left aside: an empty list is what these tests take as valid.
std::vector<std::string> problemsOf(const std::string& text) {
    Config c;
    std::vector<std::string> problems;
    parseConfig(text, c, problems);
    return problems;
}

TEST(ConfigCheck, NamesEachProblemWhereTheOperatorPutIt) {
    struct Case {
        std::string text;
        // The variable overrides the setting in text, and the expected problem then names the
        // variable, so an operator looks in the right place.
        const char* env;  // NAME=value set for this case, or null
        const char* problem;
    };
    // A fragment without its outer braces, so that a case can append further settings or break the
    // syntax around it.
    const std::string ok = R"("site":"s","broker":{"uris":["tcp://h:1"]})";
    const Case cases[] = {
        {"{", nullptr, "not valid JSON at line 1, column 2: syntax error"},
        {"{" + ok + ",\n\"queue\": {\"path\": \"q.db\",}\n}", nullptr,
         "not valid JSON at line 2, column 26: syntax error while parsing object key"},
        {"{" + ok + ",\n  \"site\":\"other\"}", nullptr,
         "not valid JSON at line 2, column 3: 'site' is given twice"},
        {R"({"site":"s","broker":{"uris":["tcp://h:1"],"uris":["tcp://h:2"]}})", nullptr,
         "'broker.uris' is given twice"},
        {R"({"broker":{"uris":["tcp://h:1"]}})", nullptr, "site: '' is not one topic level"},
        {"{" + ok + "}", "LANEGW_SITE=a/b", "LANEGW_SITE (site): 'a/b' is not one topic level"},
        {R"({"site":"s"})", nullptr, "broker.uris: at least one"},
        {R"({"site":"s","broker":{"uris":["http://h"]}})", nullptr, "must start with tcp://"},
        {"{" + ok + "}", "LANEGW_BROKER_URIS=tcp://h:1,http://x",
         "LANEGW_BROKER_URIS (broker.uris): 'http://x' must start with tcp://"},
        {R"({"site":"s","broker":{"uris":["tcp://h:99999"]}})", nullptr,
         "'tcp://h:99999' must name a host and, if any, a port from 1 to 65535"},
        {"{" + ok + "}", "LANEGW_LOG_LEVEL=loud",
         "LANEGW_LOG_LEVEL (log_level): 'loud' must be debug, info, warn or error"},
        {"{" + ok + "}", "LANEGW_PORT_OFFSET=60000",
         "LANEGW_PORT_OFFSET: '60000' must be a whole number from 0 to 45000"},
        {"{" + ok + R"(,"sdk":{"port_offset":60000}})", nullptr,
         "sdk.port_offset: must be a whole number from 0 to 45000"},
        {R"({"site":"s","broker":{"uris":"tcp://h:1","keepalive":3}})", nullptr,
         "broker.keepalive: unknown setting"},
        {R"({"site":"s","broker":{"uris":"tcp://h:1"},"queue":{"max_bytes":"big"}})", nullptr,
         "queue.max_bytes: must be a whole number"},
        {R"({"site":"s","broker":{"uris":"tcp://h:1"},"queue":{"synchronous":"off"}})", nullptr,
         "queue.synchronous"},
        {R"({"site":"s","broker":{"uris":"tcp://h:1"},"commands":{"allow":{"7":["opn"]}}})",
         nullptr, "unknown command 'opn'"},
        {R"({"site":"s","broker":{"uris":"tcp://h:1","tls":{"cert_file":"c.pem"}}})", nullptr,
         "cert_file and key_file go together"},
        {R"({"site":"s","broker":{"uris":"tcp://h:1"},"sdk":{"enable_udp":"yes"}})", nullptr,
         "sdk.enable_udp: must be true or false"},
        {R"({"site":"s","broker":{"uris":"tcp://h:1"},"sdk":{"udp_target":"10.0.0.255"}})", nullptr,
         "sdk.udp_target: '10.0.0.255' must be address:port"},
    };
    for (const auto& c : cases) {
        std::string name;
        if (c.env != nullptr) {
            const std::string e = c.env;
            // Splits at the first '=', so the value may hold further ones.
            name = e.substr(0, e.find('='));
            ::setenv(name.c_str(), e.substr(e.find('=') + 1).c_str(), 1);
        }
        const auto problems = problemsOf(c.text);
        // Unset before the first assertion: a failing ASSERT leaves the test at once, and the
        // variable would then leak into later tests.
        if (!name.empty()) ::unsetenv(name.c_str());
        ASSERT_FALSE(problems.empty()) << c.text;
        bool found = false;
        // One text may raise several problems in whatever order, so a match anywhere in the list
        // will do.
        for (const auto& p : problems) found = found || p.find(c.problem) != std::string::npos;
        EXPECT_TRUE(found) << c.text << " -> " << problems.front();
    }
}

TEST(ConfigCheck, TheShippedExampleIsValid) {
    // If the file cannot be opened the text stays empty, which is not valid JSON, so a wrong path
    // fails the test rather than passing it.
    std::ifstream in(EXAMPLES_DIR "/lanegw.json");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(problemsOf(text.str()), std::vector<std::string>());
}

TEST(ConfigCheck, DefaultsAllowListAndEnvironmentOverrides) {
    ::setenv("LANEGW_SITE", "north", 1);
    ::setenv("LANEGW_BROKER_URIS", "tcp://a:1,tcp://b:2", 1);
    Config c;
    std::vector<std::string> problems;
    // EXPECT rather than ASSERT, so that the variables are unset below even when parsing fails.
    EXPECT_TRUE(parseConfig(R"({"site":"s","broker":{"uris":["tcp://h:1"]},
        "commands":{"allow":{"*":["open","close"],"9":["*"]}}})",
                            c, problems));
    ::unsetenv("LANEGW_SITE");
    ::unsetenv("LANEGW_BROKER_URIS");
    EXPECT_EQ(c.site, "north");
    EXPECT_EQ(c.broker.uris, (std::vector<std::string>{"tcp://a:1", "tcp://b:2"}));
    // The default client id is built from the site after the override, hence "lanegw-north" and
    // not "lanegw-s".
    EXPECT_EQ(c.broker.client_id, "lanegw-north");
    // Device 1 has no entry of its own and falls back to "*", which lists open but not restart.
    // Device 9 has its own entry, where "*" stands for any command.
    EXPECT_TRUE(commandAllowed(c.commands, "1", "open"));
    EXPECT_FALSE(commandAllowed(c.commands, "1", "restart"));
    EXPECT_TRUE(commandAllowed(c.commands, "9", "restart"));
}

/// A temporary folder with a file of settings in it.
class ConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/lanegw-config-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // Goes through loadConfig with a real file, unlike problemsOf. Each call overwrites the
    // previous file, and the temporary stream has closed it before loading starts.
    std::vector<std::string> load(const json& settings) {
        const std::string path = dir_ + "/lanegw.json";
        std::ofstream(path) << settings.dump();
        Config c;
        std::vector<std::string> problems;
        loadConfig(path, c, problems);
        return problems;
    }
    json base() const {
        return {{"site", "s"},
                {"broker", {{"uris", {"ssl://h:8883"}}}},
                {"queue", {{"path", dir_ + "/queue.db"}}}};
    }
    std::string dir_;
};

TEST_F(ConfigFile, TheFilesAndAddressesItNamesAreCheckedAsStartWouldUseThem) {
    // The unchanged base must have no problem; otherwise a case below could pass on a problem that
    // its change did not cause.
    EXPECT_EQ(load(base()), std::vector<std::string>());
    // Mode 0 denies reading even to the owner. The folder made below with 0500 can be entered and
    // listed, but nothing can be created in it.
    std::ofstream(dir_ + "/secret.key") << "k";
    ::chmod((dir_ + "/secret.key").c_str(), 0);
    ::mkdir((dir_ + "/locked").c_str(), 0500);
    struct Case {
        std::function<void(json&)> change;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {[&](json& c) { c["broker"]["tls"]["ca_file"] = dir_ + "/none.pem"; },
         "broker.tls.ca_file: no file " + dir_ + "/none.pem"},
        {[&](json& c) { c["queue"]["path"] = dir_ + "/gone/queue.db"; },
         "queue.path: no folder " + dir_ + "/gone"},
        {[&](json& c) { c["queue"]["path"] = dir_; }, "is a folder, not a file"},
        {[&](json& c) { c["sdk"]["bind_address"] = "10.0.0.300"; },
         "sdk.bind_address: '10.0.0.300' is not an IP address"},
        {[&](json& c) { c["metrics"]["address"] = "localhost"; },
         "metrics.address: 'localhost' is not an IP address"},
        {[&](json& c) { c["sdk"]["udp_target"] = "lan:19029"; },
         "sdk.udp_target: 'lan' is not an IP address"},
    };
    // A user that may read everything (root) would pass the permission checks.
    std::vector<Case> permissions = {
        {[&](json& c) {
             // Both are set because one without the other is a problem of its own. The test looks
             // for the one about cert_file.
             c["broker"]["tls"]["cert_file"] = dir_ + "/secret.key";
             c["broker"]["tls"]["key_file"] = dir_ + "/secret.key";
         },
         "broker.tls.cert_file: " + dir_ + "/secret.key cannot be read by this user"},
        {[&](json& c) { c["sdk"]["log_dir"] = dir_ + "/locked/log"; },
         "sdk.log_dir: " + dir_ + "/locked cannot be written by this user"},
    };
    auto run = [&](const std::vector<Case>& list) {
        for (const auto& c : list) {
            // A fresh copy for each case, so changes do not add up from one to the next.
            json settings = base();
            c.change(settings);
            const auto problems = load(settings);
            bool found = false;
            for (const auto& p : problems) found = found || p.find(c.problem) != std::string::npos;
            EXPECT_TRUE(found) << settings.dump() << " -> "
                               << (problems.empty() ? "no problem" : problems.front());
        }
    };
    run(cases);
    if (::geteuid() != 0) run(permissions);
}

TEST(ConfigChanges, SettingsTheLanesAndTheLinkDependOnWaitForARestart) {
    Config a;
    a.site = "s";
    a.broker.uris = {"tcp://h:1"};
    // A copy, so the two differ only in the six settings changed below.
    Config b = a;
    b.commands.allow["7"] = {"open"};
    b.log_level = "debug";
    b.queue.max_bytes = 8192;
    b.health_interval_s = 5;
    b.broker.keepalive_s = 60;
    b.sdk.port_offset = 10;
    const auto changes = changedSettings(a, b);
    std::vector<std::string> live, later;
    for (const auto& c : changes) (c.live ? live : later).push_back(c.name);
    // The expected order is that in which changedSettings reports, not that of the assignments
    // above: commands.allow was changed first but comes second. A new setting in the comparison
    // may have to be placed here accordingly.
    EXPECT_EQ(live, (std::vector<std::string>{"queue.max_bytes", "commands.allow",
                                              "health_interval_s", "log_level"}));
    // Broker settings are reported one by one, but a change of port_offset is reported as the
    // whole "sdk" section.
    EXPECT_EQ(later, (std::vector<std::string>{"broker.keepalive_s", "sdk"}));
    EXPECT_TRUE(changedSettings(a, a).empty());
}

TEST(CommandArguments, KindsAndNamesAreChecked) {
    const CommandEntry* noplate = findCommand("noplate");
    ASSERT_NE(noplate, nullptr);
    struct Case {
        const char* payload;
        const char* error;  // empty: accepted
    };
    // 4294967296 is 2^32, one more than 32 unsigned bits can hold. It gets the same message as the
    // fraction 1.5, so a number out of range is refused and not cut down to 0.
    const Case cases[] = {
        {R"({"id":"1","url":"u","mode":1,"scan_time":5})", ""},
        {R"({"id":"1","url":"u","mode":1})", "missing argument 'scan_time'"},
        {R"({"id":"1","url":7,"mode":1,"scan_time":5})", "argument 'url' must be a text"},
        {R"({"id":"1","url":"u","mode":1.5,"scan_time":5})",
         "argument 'mode' must be a whole number"},
        {R"({"id":"1","url":"u","mode":4294967296,"scan_time":5})",
         "argument 'mode' must be a whole number"},
        {R"({"id":"1","url":"u","mode":1,"scan_time":5,"speed":2})", "unknown argument 'speed'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkArguments(*noplate, json::parse(c.payload)), c.error) << c.payload;
    // A null is accepted for ip_list, so it does not count as a missing argument or one of the
    // wrong kind.
    EXPECT_EQ(checkArguments(*findCommand("subpool"), json::parse(R"({"id":"1","ip_list":null})")),
              "");
    // An unknown name gives null, so a caller must test the result before using it.
    EXPECT_EQ(findCommand("launch"), nullptr);
}

TEST(EventFormat, DeviceTextIsEmbeddedAsItIsOrAsAString) {
    // The space in {"b": 1} survives, which shows that valid JSON is inserted as text and not
    // parsed and written anew. Text that is not JSON becomes a quoted string, and "raw":true tells
    // the consumer so.
    EXPECT_EQ(
        eventPayload("s", "7", "status", 5, 2, "i", R"({"b": 1})"),
        R"({"site":"s","device":"7","kind":"status","ts":5,"seq":2,"id":"i","data":{"b": 1}})");
    EXPECT_EQ(
        eventPayload("s", "7", "event", 5, 2, "i", "not json"),
        R"({"site":"s","device":"7","kind":"event","ts":5,"seq":2,"id":"i","data":"not json","raw":true})");
    // The MQTT separator and both wildcards are each replaced by one underscore, so the length
    // stays the same and device text cannot add a topic level.
    EXPECT_EQ(topicLevel("a/b+#"), "a_b__");
}

}  // namespace
}  // namespace lanegw
