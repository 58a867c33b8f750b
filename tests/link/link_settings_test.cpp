// Parsing of the environment settings (white-box, on the library's internals).
#include "net/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using ziru::link::parseUdpTarget;
using ziru::link::parseUnsigned;

// Only plain digits within the caller's maximum count as a number. Signs, spaces, trailing letters
// and empty text are refused, where strtoul() would accept several of them.
TEST(LinkSettings, ParsesUnsignedNumbersStrictly) {
    const struct {
        const char* text;
        // The maximum is inclusive: 65535 passes and 65536 does not. The 23-digit row exceeds even
        // 64 bits, so overflow must be noticed during parsing and not wrap to a smaller value.
        uint64_t max;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"0", 65535, true, 0},
        {"65535", 65535, true, 65535},
        {"65536", 65535, false, 0},
        {"-1", 65535, false, 0},
        {"+1", 65535, false, 0},
        {"12a", 65535, false, 0},
        {" 1", 65535, false, 0},
        {"", 65535, false, 0},
        {"4294967295", 0xFFFFFFFFu, true, 0xFFFFFFFFu},
        {"99999999999999999999999", UINT64_MAX, false, 0},
    };
    for (const auto& c : cases) {
        // A value no row expects, so the check below shows that a refused text leaves the output
        // as it was.
        uint64_t v = 777;
        EXPECT_EQ(parseUnsigned(c.text, c.max, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 777u) << c.text;
    }
}

// A target is a literal address and a port from 1 to 65535. An IPv6 address needs brackets, since
// in ::1:5 the last group could be either address or port, and host names are not looked up.
TEST(LinkSettings, ParsesUdpTargets) {
    const struct {
        const char* text;
        bool ok;
        const char* address;
        uint16_t port;
    } cases[] = {
        {"127.0.0.1:19027", true, "127.0.0.1", 19027},
        {"[::1]:5", true, "::1", 5},
        {"192.168.1.255:1", true, "192.168.1.255", 1},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:70000", false, "", 0},
        {"::1:5", false, "", 0},
        {"host.example:5", false, "", 0},
        {":5", false, "", 0},
    };
    for (const auto& c : cases) {
        asio::ip::udp::endpoint ep;
        ASSERT_EQ(parseUdpTarget(c.text, ep), c.ok) << c.text;
        // The address and port of a refused row are only fillers and are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(ep.address().to_string(), c.address);
        EXPECT_EQ(ep.port(), c.port);
    }
}

// The variables clearSettings() removes. A setting absent from this list could leak from one test
// into the next, or from the shell that runs the tests.
const char* const kAllVariables[] = {
    "ZIRU_BIND_ADDRESS",      "ZIRU_PORT_OFFSET",           "ZIRU_UDP_TARGET",
    "ZIRU_MAX_BODY",          "ZIRU_MAX_PENDING",           "ZIRU_FRAME_TIMEOUT",
    "ZIRU_MAX_UNFINISHED",    "ZIRU_MAX_LINKS_PER_ADDRESS", "ZIRU_MAX_LINKS",
    "ZIRU_DEAD_LINK_SECONDS",
};

// Gives a test a known starting point whatever the environment held before. The environment
// belongs to the whole process, so tests also call this when they finish.
void clearSettings() {
    for (const char* name : kAllVariables) ::unsetenv(name);
}

// One bad variable must make the whole read fail, change nothing in the settings and be named in
// the log along with its value.
TEST(LinkSettings, MalformedValueIsRefusedNamingTheVariable) {
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"ZIRU_BIND_ADDRESS", "not-an-address"},
        {"ZIRU_PORT_OFFSET", "abc"},
        {"ZIRU_PORT_OFFSET", "70000"},
        {"ZIRU_PORT_OFFSET", "-1"},
        {"ZIRU_UDP_TARGET", "nowhere"},
        {"ZIRU_MAX_BODY", "big"},
        {"ZIRU_MAX_PENDING", "1e6"},
        {"ZIRU_FRAME_TIMEOUT", "0"},
        {"ZIRU_FRAME_TIMEOUT", "2.5"},
        {"ZIRU_MAX_UNFINISHED", "0"},
        {"ZIRU_MAX_LINKS_PER_ADDRESS", "0"},
        {"ZIRU_MAX_LINKS", "70000"},
        {"ZIRU_DEAD_LINK_SECONDS", "1"},
        {"ZIRU_DEAD_LINK_SECONDS", "86401"},
    };
    for (const auto& c : cases) {
        // Removes the previous row's bad value, which would otherwise cause the refusal in place
        // of the one under test.
        clearSettings();
        ::setenv("ZIRU_MAX_LINKS", "7", 1);  // a good value beside the bad one
        ::setenv(c.name, c.value, 1);
        ziru::link::Settings s;
        // Differs from both the 7 in the environment and the default of 20000, so either of them
        // being written before the failure is noticed would show.
        s.max_links = 1;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(ziru::link::readSettings(s)) << c.name << "=" << c.value;
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.max_links, 1u) << "nothing taken from a refused environment";
        // For the row with big this looks for ZIRU_MAX_BODY="big" is not valid: expected. What
        // follows in the message is left open.
        EXPECT_NE(log.find(std::string(c.name) + "=\"" + c.value + "\" is not valid: expected"),
                  std::string::npos)
            << log;
    }
    clearSettings();
}

// Pins down each default, so changing one in the library has to be matched here.
TEST(LinkSettings, UnsetOrEmptyVariablesMeanTheDefaults) {
    clearSettings();
    ::setenv("ZIRU_MAX_PENDING", "", 1);  // empty means unset, not malformed
    ziru::link::Settings s;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(ziru::link::readSettings(s));
    // The empty variable must not cause a complaint either; nothing at all may be logged.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.bind_address.to_string(), "0.0.0.0");
    EXPECT_EQ(s.port_offset, 0);
    EXPECT_FALSE(s.udp_target.has_value());
    EXPECT_EQ(s.max_body, 16u * 1024 * 1024);
    EXPECT_EQ(s.max_pending, 8u * 1024 * 1024);
    EXPECT_EQ(s.frame_timeout.count(), 30);
    EXPECT_EQ(s.max_unfinished, 64u * 1024 * 1024);
    EXPECT_EQ(s.max_links_per_address, 64u);
    EXPECT_EQ(s.max_links, 20000u);
    EXPECT_EQ(s.dead_link.count(), 20);
    clearSettings();
}

// Sets all ten variables, so no clearing is needed first, and each value differs from its default:
// a setting that was not read cannot pass by accident.
TEST(LinkSettings, WellFormedValuesAreTaken) {
    ::setenv("ZIRU_BIND_ADDRESS", "127.0.0.1", 1);
    ::setenv("ZIRU_PORT_OFFSET", "1000", 1);
    ::setenv("ZIRU_UDP_TARGET", "127.0.0.1:20027", 1);
    ::setenv("ZIRU_MAX_BODY", "1024", 1);
    ::setenv("ZIRU_MAX_PENDING", "4096", 1);
    ::setenv("ZIRU_FRAME_TIMEOUT", "2", 1);
    ::setenv("ZIRU_MAX_UNFINISHED", "100000", 1);
    ::setenv("ZIRU_MAX_LINKS_PER_ADDRESS", "3", 1);
    ::setenv("ZIRU_MAX_LINKS", "65535", 1);
    ::setenv("ZIRU_DEAD_LINK_SECONDS", "2", 1);
    ziru::link::Settings s;
    ASSERT_TRUE(ziru::link::readSettings(s));
    EXPECT_EQ(s.bind_address.to_string(), "127.0.0.1");
    EXPECT_EQ(s.port_offset, 1000);
    // Stops the test here if the target is missing, as the next line reaches into the optional.
    ASSERT_TRUE(s.udp_target.has_value());
    EXPECT_EQ(s.udp_target->port(), 20027);
    EXPECT_EQ(s.max_body, 1024u);
    EXPECT_EQ(s.max_pending, 4096u);
    EXPECT_EQ(s.frame_timeout.count(), 2);
    EXPECT_EQ(s.max_unfinished, 100000u);
    EXPECT_EQ(s.max_links_per_address, 3u);
    // The largest value 16 bits can hold is still accepted, whereas 70000 is refused in the
    // malformed cases.
    EXPECT_EQ(s.max_links, 65535u);
    // Two seconds is accepted and one second refused, which places the lower bound between them.
    EXPECT_EQ(s.dead_link.count(), 2);
    clearSettings();
}

// The sum has to be checked in more than 16 bits: 65000 + 535 = 65535 is the last port, while
// 65000 + 536 = 65536 would wrap to 0 in a uint16_t.
TEST(LinkSettings, OffsetPortRefusesToPassTheLastPort) {
    uint16_t out = 0;
    EXPECT_TRUE(ziru::link::offsetPort(8021, 1000, out));
    EXPECT_EQ(out, 9021);
    EXPECT_TRUE(ziru::link::offsetPort(65000, 535, out));
    EXPECT_FALSE(ziru::link::offsetPort(65000, 536, out));
}

}  // namespace
