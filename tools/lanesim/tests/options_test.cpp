// Command-line options and fault rules of lanesim.
#include <gtest/gtest.h>

#include "lanesim/options.h"

namespace lanesim {
namespace {

// Parsing no arguments has to succeed and leave the defaults. The later calls reuse the same
// options object.
TEST(Options, DefaultsAndEveryValueOption) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(parseOptions({}, o, error));
    EXPECT_EQ(o.sim.devices, 1u);
    EXPECT_EQ(o.sim.udp_port, 19029);
    ASSERT_TRUE(parseOptions({"--devices", "3", "--first-id", "7", "--port-offset", "20000",
                              "--udp-listen", "127.0.0.1:0", "--reconnect", "50:800", "--json",
                              "--login", "--scenario", "a.scn", "--status-interval", "1000"},
                             o, error))
        << error;
    EXPECT_EQ(o.sim.devices, 3u);
    EXPECT_EQ(o.sim.first_id, 7u);
    // The offset is only stored here. Simulator::start() adds it, so 20000 moves the nominal
    // device port 8021 to 28021.
    EXPECT_EQ(o.sim.port_offset, 20000);
    // Port 0 and the word off are different: 0 asks for any free port, while off becomes -1, which
    // start() takes as no UDP receiver.
    EXPECT_EQ(o.sim.udp_port, 0);
    EXPECT_EQ(o.sim.link.reconnect_min_ms, 50);
    EXPECT_EQ(o.sim.link.reconnect_max_ms, 800);
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.sim.link.login_first);
    EXPECT_EQ(o.scenarios, std::vector<std::string>{"a.scn"});
    ASSERT_TRUE(parseOptions({"--udp-listen", "off"}, o, error));
    EXPECT_EQ(o.sim.udp_port, -1);
}

TEST(Options, RealNetworkOptions) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(parseOptions({"--address", "10.77.1.5/16", "--mac", "02:5a:00:00:01:05",
                              "--interface", "eth0", "--connect-timeout", "1000", "--dead-link",
                              "20", "--keep-requests", "--control", "/run/x/lane5.sock"},
                             o, error))
        << error;
    // One argument fills two fields, the address and its prefix length. The MAC is stored in upper
    // case although it was given in lower case.
    EXPECT_EQ(o.sim.first_address, "10.77.1.5");
    EXPECT_EQ(o.sim.prefix_length, 16);
    EXPECT_EQ(o.sim.first_mac, "02:5A:00:00:01:05");
    EXPECT_EQ(o.sim.link.interface, "eth0");
    EXPECT_EQ(o.sim.link.connect_timeout_ms, 1000);
    EXPECT_EQ(o.sim.link.dead_link_s, 20);
    EXPECT_TRUE(o.sim.link.keep_requests);
    EXPECT_EQ(o.sim.control_path, "/run/x/lane5.sock");
}

TEST(Options, RejectsBadInput) {
    // Each list breaks one rule, among them a missing value, a zero count, an offset above 65535,
    // a minimum above its maximum, an address without a prefix, a prefix above 32, a MAC of five
    // bytes and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {"--devices"},
        {"--devices", "0"},
        {"--port-offset", "70000"},
        {"--reconnect", "9:3"},
        {"--udp-listen", "nowhere"},
        {"--fault", "mode=sometimes"},
        {"--address", "10.77.1.5"},
        {"--address", "10.77.1.300/16"},
        {"--address", "10.77.1.5/33"},
        {"--mac", "02:5A:00:00:01"},
        {"--dead-link", "1"},
        {"--bogus"},
    };
    for (const auto& args : cases) {
        // Fresh objects for each case, so an error text from the previous one cannot satisfy the
        // check below.
        CliOptions o;
        std::string error;
        EXPECT_FALSE(parseOptions(args, o, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

TEST(Options, HelpDocumentsEveryOption) {
    // The list is kept by hand: a new option is covered only once its name is added here as well.
    const std::string help = helpText();
    for (const char* option : {"--devices",
                               "--first-id",
                               "--model",
                               "--type",
                               "--login",
                               "--sdk",
                               "--port-offset",
                               "--udp-listen",
                               "--status-interval",
                               "--ack-timeout",
                               "--reconnect",
                               "--restart-pause",
                               "--fault",
                               "--scenario",
                               "--exit-after-scenarios",
                               "--linger",
                               "--duration",
                               "--json",
                               "--quiet",
                               "--strict",
                               "--help",
                               "--address",
                               "--mac",
                               "--interface",
                               "--connect-timeout",
                               "--dead-link",
                               "--keep-requests",
                               "--control"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

// Lanes are joined with a plus sign because the comma separates the fields, and the status may be
// written in hexadecimal.
TEST(FaultRule, ParsesLanesModesAndLimits) {
    FaultRule r;
    std::string error;
    ASSERT_TRUE(parseFaultRule("lane=2+4,mode=status,status=0x1234,cmd=1909,times=1", r, error))
        << error;
    EXPECT_EQ(r.lanes, (std::vector<std::size_t>{2, 4}));
    EXPECT_EQ(r.fault.kind, Fault::Kind::kStatus);
    EXPECT_EQ(r.fault.status, 0x1234);
    EXPECT_TRUE(r.fault.matches(1909));
    EXPECT_FALSE(r.fault.matches(1888));
    // Zero means the rule is used up, not that it is unlimited, so it no longer matches even its
    // own command.
    r.fault.times = 0;
    EXPECT_FALSE(r.fault.matches(1909));
    // r still holds the previous rule. The empty lane list checked next shows that parsing starts
    // afresh instead of keeping lanes 2 and 4.
    ASSERT_TRUE(parseFaultRule("mode=disconnect,at=mid-answer", r, error));
    EXPECT_TRUE(r.lanes.empty());
    EXPECT_EQ(r.fault.point, Fault::Point::kMidAnswer);
    // A rule without cmd matches whatever the code is.
    EXPECT_TRUE(r.fault.matches(1));
    // The cases are an empty text, a rule without a mode, a delay that is no number, an unknown
    // point and an unknown key.
    for (const char* bad :
         {"", "lane=1", "mode=late,delay=x", "mode=late,at=later", "mode=none,colour=red"}) {
        EXPECT_FALSE(parseFaultRule(bad, r, error)) << bad;
    }
}

// For one command the first rule with hits left is taken, and once it is spent the next one gets
// its turn. Here 1909 gives no-answer, then late, then nothing, while the rule for 1813 runs
// beside them without using up their hits.
TEST(FaultList, RulesForOneLaneAllHoldInTheOrderGiven) {
    std::string error;
    CliOptions o;
    ASSERT_TRUE(parseOptions(
        {"--fault", "lane=1,mode=no-answer,cmd=1909,times=1", "--fault",
         "lane=1,mode=late,cmd=1909,times=1", "--fault", "lane=1,mode=status,cmd=1813"},
        o, error))
        << error;
    ASSERT_EQ(o.sim.faults.size(), 3u);
    FaultList faults;
    // Adds the rules in command-line order, as Simulator::start() does for a device.
    for (const auto& rule : o.sim.faults) faults.add(rule.fault);
    // One hit each from the two rules limited by times=1.
    EXPECT_EQ(faults.hitsLeft(), 2);  // the unlimited rule does not count
    EXPECT_EQ(faults.take(1909).kind, Fault::Kind::kNoAnswer);
    EXPECT_EQ(faults.take(1813).kind, Fault::Kind::kStatus);
    EXPECT_EQ(faults.take(1909).kind, Fault::Kind::kLate);
    EXPECT_EQ(faults.take(1909).kind, Fault::Kind::kNone);    // both used up
    EXPECT_EQ(faults.take(1813).kind, Fault::Kind::kStatus);  // no limit
    // mode=none clears every rule.
    Fault none;
    // 1813 is asked afterwards because its rule has no limit: it would still match if the list had
    // not been emptied, whereas the 1909 rules are spent already.
    faults.add(none);
    EXPECT_EQ(faults.take(1813).kind, Fault::Kind::kNone);
}

}  // namespace
}  // namespace lanesim
