// Addresses and MACs of simulated devices.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "lanesim/address_text.h"
#include "lanesim/device_model.h"

namespace lanesim {
namespace {

// Each block has 254 hosts, 1 to 254, and slot 0 starts at host 2. Slot 9999 is thus 10000 hosts
// past the start: 39 full blocks of 254 and 94 more, which is host 95 of block 39.
TEST(DeviceAddress, CountsUpFrom127002AndSkipsNetworkAndBroadcastHosts) {
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "127.0.0.2"},     {1, "127.0.0.3"},   {252, "127.0.0.254"},  {253, "127.0.1.1"},
        {506, "127.0.1.254"}, {507, "127.0.2.1"}, {9999, "127.0.39.95"},
    };
    for (const auto& [index, address] : cases) EXPECT_EQ(deviceAddress(index), address) << index;
}

TEST(DeviceAddress, TenThousandDevicesGetDistinctUsableAddresses) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < 10000; ++i) {
        const std::string a = deviceAddress(i);
        const std::string last = a.substr(a.rfind('.') + 1);
        ASSERT_NE(last, "0") << a;
        ASSERT_NE(last, "255") << a;
        ASSERT_NE(a, "127.0.0.1");
        // insert() reports false for an address already in the set, so a repeat stops the test at
        // the first duplicate.
        ASSERT_TRUE(seen.insert(a).second) << a;
    }
}

// kMaxDevices is itself a valid slot, which makes the range inclusive; Simulator::start() relies
// on this in its own limit.
TEST(DeviceAddress, LastSlotIsTheTopOfTheLoopbackNetAndBeyondThrows) {
    EXPECT_EQ(deviceAddress(kMaxDevices), "127.255.255.254");
    EXPECT_THROW(deviceAddress(kMaxDevices + 1), std::out_of_range);
}

TEST(DeviceMac, IsLocallyAdministeredAndUniquePerIndex) {
    EXPECT_EQ(deviceMac(0), "02:5A:00:00:00:00");
    EXPECT_EQ(deviceMac(0x1234), "02:5A:00:00:12:34");
    // Index 1 ends in 00:01 and 256 in 01:00, so the two collide only if the index bytes are mixed
    // up.
    EXPECT_NE(deviceMac(1), deviceMac(256));
}

TEST(Identity, RegistrationBodyNamesTheLoopbackAddressCommandsGoTo) {
    const auto id = makeIdentity(3, 1001);
    EXPECT_EQ(id.id, 1004u);
    const auto body = nlohmann::json::parse(registrationBody(id));
    EXPECT_EQ(body["deviceIp"], "127.0.0.5");
    EXPECT_EQ(body["deviceId"], 1004);
    EXPECT_EQ(body["machineInfo"]["mac"], id.mac);
    EXPECT_EQ(body["machineInfo"]["type"], id.type);
    EXPECT_EQ(nlohmann::json::parse(loginBody(id)), (nlohmann::json{{"deviceId", 1004}}));
}

// A carry moves into the next byte, and passing the top gives no value instead of wrapping. MACs
// are accepted in lower case and returned in upper case. Malformed text is refused even with a
// count of 0.
TEST(AddressText, CountsAddressesAndMacsUpAcrossTheirBytes) {
    EXPECT_EQ(addressPlus("10.77.1.5", 0), "10.77.1.5");
    EXPECT_EQ(addressPlus("10.77.1.254", 3), "10.77.2.1");
    EXPECT_EQ(addressPlus("255.255.255.255", 1), std::nullopt);
    EXPECT_EQ(addressPlus("10.77.1", 1), std::nullopt);
    EXPECT_EQ(macPlus("02:5a:00:00:00:ff", 1), "02:5A:00:00:01:00");
    EXPECT_EQ(macPlus("FF:FF:FF:FF:FF:FF", 1), std::nullopt);
    EXPECT_EQ(macPlus("02:5A:00:00:00:0", 0), std::nullopt);
    EXPECT_EQ(macPlus("02:5A:00:00:00:00x", 0), std::nullopt);
}

TEST(AddressText, NetmasksAndPrefixes) {
    const std::pair<int, const char*> cases[] = {
        {0, "0.0.0.0"},        {8, "255.0.0.0"},        {16, "255.255.0.0"},
        {23, "255.255.254.0"}, {32, "255.255.255.255"},
    };
    for (const auto& [prefix, mask] : cases) {
        // Each mask is converted both ways; prefix 23 is 8 + 8 + 7 bits, hence 254 in the third
        // byte.
        EXPECT_EQ(netmaskOf(prefix), mask);
        EXPECT_EQ(prefixOf(mask), prefix) << mask;
    }
    EXPECT_EQ(prefixOf("255.0.255.0"), std::nullopt) << "not contiguous";
    EXPECT_EQ(prefixOf("255.255.0"), std::nullopt);
    std::string address;
    int prefix = 0;
    EXPECT_TRUE(parseAddressWithPrefix("10.77.1.5/16", address, prefix));
    EXPECT_EQ(address, "10.77.1.5");
    EXPECT_EQ(prefix, 16);
    // Covers no slash, nothing after it, a prefix that is no number, one above 32 and a bad
    // address.
    for (const char* bad : {"10.77.1.5", "10.77.1.5/", "10.77.1.5/x", "10.77.1.5/123", "a/16"}) {
        EXPECT_FALSE(parseAddressWithPrefix(bad, address, prefix)) << bad;
    }
}

}  // namespace
}  // namespace lanesim
