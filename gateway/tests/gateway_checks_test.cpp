// Configuration and command arguments: what is refused, and why.
#include <gtest/gtest.h>

#include <cstdlib>

#include "command_table.h"
#include "config.h"
#include "event_format.h"

namespace lanegw {
namespace {

using nlohmann::json;

std::vector<std::string> problemsOf(const std::string& text) {
    Config c;
    std::vector<std::string> problems;
    parseConfig(text, c, problems);
    return problems;
}

TEST(ConfigCheck, NamesEachProblem) {
    struct Case {
        const char* text;
        const char* problem;
    };
    const Case cases[] = {
        {"{", "not valid JSON"},
        {R"({"broker":{"uris":["tcp://h:1"]}})", "site: required"},
        {R"({"site":"a/b","broker":{"uris":["tcp://h:1"]}})", "site: required, one topic level"},
        {R"({"site":"s"})", "broker.uris: at least one"},
        {R"({"site":"s","broker":{"uris":["http://h"]}})", "must start with tcp://"},
        {R"({"site":"s","broker":{"uris":"tcp://h:1","keepalive":3}})",
         "broker.keepalive: unknown setting"},
        {R"({"site":"s","broker":{"uris":"tcp://h:1"},"queue":{"max_bytes":"big"}})",
         "queue.max_bytes: must be a whole number"},
        {R"({"site":"s","broker":{"uris":"tcp://h:1"},"queue":{"synchronous":"off"}})",
         "queue.synchronous"},
        {R"({"site":"s","broker":{"uris":"tcp://h:1"},"commands":{"allow":{"7":["opn"]}}})",
         "unknown command 'opn'"},
        {R"({"site":"s","broker":{"uris":"tcp://h:1","tls":{"cert_file":"c.pem"}}})",
         "cert_file and key_file go together"},
        {R"({"site":"s","broker":{"uris":"tcp://h:1"},"sdk":{"enable_udp":"yes"}})",
         "sdk.enable_udp: must be true or false"},
    };
    for (const auto& c : cases) {
        const auto problems = problemsOf(c.text);
        ASSERT_FALSE(problems.empty()) << c.text;
        bool found = false;
        for (const auto& p : problems) found = found || p.find(c.problem) != std::string::npos;
        EXPECT_TRUE(found) << c.text << " -> " << problems.front();
    }
}

TEST(ConfigCheck, DefaultsAllowListAndEnvironmentOverrides) {
    ::setenv("LANEGW_SITE", "north", 1);
    ::setenv("LANEGW_BROKER_URIS", "tcp://a:1,tcp://b:2", 1);
    Config c;
    std::vector<std::string> problems;
    EXPECT_TRUE(parseConfig(R"({"site":"s","broker":{"uris":["tcp://h:1"]},
        "commands":{"allow":{"*":["open","close"],"9":["*"]}}})",
                            c, problems));
    ::unsetenv("LANEGW_SITE");
    ::unsetenv("LANEGW_BROKER_URIS");
    EXPECT_EQ(c.site, "north");
    EXPECT_EQ(c.broker.uris, (std::vector<std::string>{"tcp://a:1", "tcp://b:2"}));
    EXPECT_EQ(c.broker.client_id, "lanegw-north");
    EXPECT_TRUE(commandAllowed(c.commands, "1", "open"));
    EXPECT_FALSE(commandAllowed(c.commands, "1", "restart"));
    EXPECT_TRUE(commandAllowed(c.commands, "9", "restart"));
}

TEST(CommandArguments, KindsAndNamesAreChecked) {
    const CommandEntry* noplate = findCommand("noplate");
    ASSERT_NE(noplate, nullptr);
    struct Case {
        const char* payload;
        const char* error;  // empty: accepted
    };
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
    EXPECT_EQ(checkArguments(*findCommand("subpool"), json::parse(R"({"id":"1","ip_list":null})")),
              "");
    EXPECT_EQ(findCommand("launch"), nullptr);
}

TEST(EventFormat, DeviceTextIsEmbeddedAsItIsOrAsAString) {
    EXPECT_EQ(
        eventPayload("s", "7", "status", 5, 2, "i", R"({"b": 1})"),
        R"({"site":"s","device":"7","kind":"status","ts":5,"seq":2,"id":"i","data":{"b": 1}})");
    EXPECT_EQ(
        eventPayload("s", "7", "event", 5, 2, "i", "not json"),
        R"({"site":"s","device":"7","kind":"event","ts":5,"seq":2,"id":"i","data":"not json","raw":true})");
    EXPECT_EQ(topicLevel("a/b+#"), "a_b__");
}

}  // namespace
}  // namespace lanegw
