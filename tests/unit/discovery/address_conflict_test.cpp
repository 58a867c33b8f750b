// Address conflicts of the LAN search: two devices answering for one address
// are logged and kept until the next search; devices that merely share a
// source address, or answer twice, are not.
#include <string>
#include <vector>

#include "discovery_fixture.h"

using disctest::DiscoveryTest;
using fake::FakeLink;
using fake::FakeLog;

namespace {

// Feeds made-up search replies to the SDK and checks which reported addresses become conflicts and
// what is logged about them. deliver() turns a Reply into JSON and sends it in through the UDP
// server endpoint; the tests then read FoundDevices::conflicts() and the filtered error log. A
// conflict hangs on the address a device reports, not on the datagram's source, and claimants are
// told apart by id and MAC together. Claims pile up until SearchAllDevice starts afresh, so cases
// that reuse an address need a search between them.
struct Reply {
    int id;
    const char* mac;
    const char* device_ip;          // the address the device reports as its own
    const char* from = "10.0.0.1";  // the datagram's source
};

void deliver(const Reply& r) {
    std::string body = std::string(R"({"data":{"deviceId":)") + std::to_string(r.id) +
                       R"(,"machineInfo":{"mac":")" + r.mac + R"(","type":5})";
    // An empty address leaves the key out altogether, which is how a device that reports no
    // address is simulated.
    if (*r.device_ip != '\0') body += std::string(R"(,"deviceIp":")") + r.device_ip + '"';
    body += "}}";
    disctest::deliverReply(body, r.from);
}

// Picks out the conflict lines, so that other errors do not disturb the counts.
std::vector<std::string> conflictLines() {
    std::vector<std::string> out;
    for (const std::string& line : FakeLog::messages(fake::kError)) {
        if (line.find("address conflict") != std::string::npos) out.push_back(line);
    }
    return out;
}

TEST_F(DiscoveryTest, ConflictsAreAddressesThatSeveralDevicesAnswerFor) {
    const struct {
        const char* what;
        std::vector<Reply> replies;
        std::size_t claims;  // of the one conflict; 0 for none
    } cases[] = {
        {"two MACs, one address",
         {{7, "02:00:00:00:00:07", "10.0.0.7"}, {8, "02:00:00:00:00:08", "10.0.0.7"}},
         2},
        {"one id copied to a second device with the same address",
         {{7, "02:00:00:00:00:07", "10.0.0.7"}, {7, "02:00:00:00:00:17", "10.0.0.7"}},
         2},
        {"a third device joins",
         {{7, "A", "10.0.0.7"}, {8, "B", "10.0.0.7"}, {9, "C", "10.0.0.7"}},
         3},
        {"the same device twice, the MAC in another case",
         {{7, "02:aa:00:00:00:07", "10.0.0.7"}, {7, "02:AA:00:00:00:07", "10.0.0.7"}},
         0},
        {"behind one NAT: one source, each its own address",
         {{7, "A", "192.168.0.7", "10.0.0.1"}, {8, "B", "192.168.0.8", "10.0.0.1"}},
         0},
        {"no address reported", {{7, "A", ""}, {8, "B", ""}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SearchAllDevice(), SDK_OK);
        // Cleared after the search, because the search logs a line of its own.
        FakeLog::clear();
        for (const Reply& r : c.replies) deliver(r);
        const std::vector<AddressConflict> conflicts =
            SDKManagerTestAccess::foundDevices().conflicts();
        if (c.claims == 0) {
            EXPECT_TRUE(conflicts.empty());
            EXPECT_TRUE(conflictLines().empty());
            continue;
        }
        ASSERT_EQ(conflicts.size(), 1u);
        EXPECT_EQ(conflicts[0].address, c.replies[0].device_ip);
        ASSERT_EQ(conflicts[0].claims.size(), c.claims);
        for (std::size_t i = 0; i < c.claims; ++i) {
            // Claims are kept in the order in which the replies arrived.
            EXPECT_EQ(conflicts[0].claims[i].device_id, c.replies[i].id);
            EXPECT_EQ(conflicts[0].claims[i].mac, c.replies[i].mac);
        }
        // The first claimant is no conflict yet and logs nothing, so three claimants give two
        // lines.
        EXPECT_EQ(conflictLines().size(), c.claims - 1) << "one line as each claimant joins";
    }
}

TEST_F(DiscoveryTest, ConflictLineNamesTheAddressAndEveryClaimant) {
    // No search is started here: replies are taken as soon as the SDK is running.
    deliver({7, "02:00:00:00:00:07", "10.0.0.7"});
    deliver({8, "02:00:00:00:00:08", "10.0.0.7"});
    EXPECT_EQ(conflictLines(),
              std::vector<std::string>{
                  "UdpRecvCallback address conflict: 2 devices answered the LAN search for "
                  "10.0.0.7: device 7 (MAC 02:00:00:00:00:07), device 8 (MAC 02:00:00:00:00:08)"});
}

TEST_F(DiscoveryTest, ANewSearchForgetsTheConflictsOfTheLast) {
    deliver({7, "A", "10.0.0.7"});
    deliver({8, "B", "10.0.0.7"});
    // Makes sure there is a conflict to forget; otherwise the check after the search would prove
    // nothing.
    ASSERT_EQ(SDKManagerTestAccess::foundDevices().conflicts().size(), 1u);
    ASSERT_EQ(SearchAllDevice(), SDK_OK);
    EXPECT_TRUE(SDKManagerTestAccess::foundDevices().conflicts().empty());
    // Had the claim of device 8 survived the search, this reply would bring the conflict back.
    deliver({7, "A", "10.0.0.7"});  // the other device moved away
    EXPECT_TRUE(SDKManagerTestAccess::foundDevices().conflicts().empty());
}

TEST_F(DiscoveryTest, ClaimsOfOneAddressAreBounded) {
    // All forty share one MAC, so the id alone makes them separate claimants.
    for (int id = 1; id <= 40; ++id) deliver({id, "M", "10.0.0.7"});
    const auto conflicts = SDKManagerTestAccess::foundDevices().conflicts();
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].claims.size(), FoundDevices::kClaimsPerAddress);
    // Claimants beyond the bound are neither stored nor logged, which also limits how much one
    // address can write to the log.
    EXPECT_EQ(conflictLines().size(), FoundDevices::kClaimsPerAddress - 1);
    EXPECT_EQ(disctest::foundList().size(), 40u) << "every device is still reported";
}

}  // namespace
