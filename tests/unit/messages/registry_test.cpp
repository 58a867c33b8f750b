// The registry of devices and the admission of commands.
#include "messages_fixture.h"

using msgtest::MessagesTest;

namespace {

SDKManager& sdk() {
    return SDKManagerTestAccess::sdk();
}

}  // namespace

TEST(Registry, NotInitialisedLeavesTheIpAsItWas) {
    fake::putDevice(5, "192.168.1.20");
    std::string ip = "unchanged";
    EXPECT_EQ(sdk().RunJudgement("5", ip), SDK_ERR_NOT_INITIALISED);
    EXPECT_EQ(ip, "unchanged");
}

TEST_F(MessagesTest, AdmissionFollowsTheLatestRecord) {
    std::string ip = "stale";
    EXPECT_EQ(sdk().RunJudgement("5", ip), SDK_ERR_UNKNOWN_DEVICE);
    EXPECT_EQ(ip, "");
    fake::putDevice(5, "192.168.1.20");
    EXPECT_EQ(sdk().RunJudgement("5", ip), SDK_OK);
    EXPECT_EQ(ip, "192.168.1.20");
    fake::putDevice(5, "192.168.1.21");
    EXPECT_EQ(sdk().RunJudgement("5", ip), SDK_OK);
    EXPECT_EQ(ip, "192.168.1.21");
    fake::putDevice(6, "");  // registered with an empty address: not commandable
    EXPECT_EQ(sdk().RunJudgement("6", ip), SDK_ERR_UNKNOWN_DEVICE);
    EXPECT_EQ(SDKManagerTestAccess::registrySize(), 2u);
}

TEST_F(MessagesTest, DeviceIdTextsAreReadLikeStrtol) {
    fake::putDevice(0, "10.0.0.0");
    fake::putDevice(12, "10.0.0.12");
    fake::putDevice(4294967295u, "10.0.0.255");
    fake::putDevice(static_cast<uint32_t>(-12), "10.0.0.244");
    const struct {
        const char* text;
        std::string ip;
    } cases[] = {
        {"12abc", "10.0.0.12"},
        {"  +12", "10.0.0.12"},
        {"abc", "10.0.0.0"},
        {"", "10.0.0.0"},
        {"4294967295", "10.0.0.255"},
        {"-1", "10.0.0.255"},
        {"-12", "10.0.0.244"},
        {"4294967308", "10.0.0.12"},                // 2^32 + 12
        {"99999999999999999999999", "10.0.0.255"},  // saturates like strtol
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sdk().getIp(c.text), c.ip);
    }
    EXPECT_EQ(sdk().getIp(nullptr), "");
}

TEST_F(MessagesTest, RegistrySurvivesExitAndReinit) {
    msgtest::deliverRequest(1956, R"({"deviceId":5})");
    msgtest::drain();
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    std::string ip;
    EXPECT_EQ(sdk().RunJudgement("5", ip), SDK_ERR_NOT_INITIALISED);
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    EXPECT_EQ(sdk().RunJudgement("5", ip), SDK_OK);
    EXPECT_EQ(ip, msgtest::kDeviceIp);
}

// The registry keeps each device's texts packed: every field comes back as it
// went in, embedded NULs, empty and long texts included.
TEST(DeviceRegistryRecord, EveryFieldComesBackAsStored) {
    DeviceRegistry registry;
    comRegData record;
    record.deviceId = 4294967295u;
    record.parentId = -3;
    record.type = 96;
    record.deviceIp = std::string("10.0.0.1\0x", 10);
    record.netMask = "";
    record.gatewayIp = std::string(70000, 'g');
    record.masterIp = "10.0.0.2";
    record.cpuId = "CPU";
    record.model = "LC-3000";
    EXPECT_FALSE(registry.update(record, "10.9.9.9", 17).has_value());
    const auto entry = registry.find(-1);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->record.deviceId, record.deviceId);
    EXPECT_EQ(entry->record.parentId, -3);
    EXPECT_EQ(entry->record.type, 96);
    EXPECT_EQ(entry->record.deviceIp, record.deviceIp);
    EXPECT_EQ(entry->record.netMask, "");
    EXPECT_EQ(entry->record.gatewayIp, record.gatewayIp);
    EXPECT_EQ(entry->record.masterIp, "10.0.0.2");
    EXPECT_EQ(entry->record.cpuId, "CPU");
    EXPECT_EQ(entry->record.model, "LC-3000");
    EXPECT_EQ(entry->address, "10.9.9.9");
    EXPECT_EQ(entry->link_id, 17);
    EXPECT_EQ(registry.commandAddress(-1), "10.9.9.9");
}
