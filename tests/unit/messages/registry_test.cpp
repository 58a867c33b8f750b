// The registry of devices and the admission of commands.
#include "messages_fixture.h"

using fake::FakeLink;
using msgtest::MessagesTest;

namespace {

SDKManager& sdk() {
    return SDKManagerTestAccess::sdk();
}

}  // namespace

// A plain TEST, without MessagesTest, so the SDK has not been initialised. The device is known,
// yet the call fails before the route is touched: the odd values 77 and "unchanged" would reveal
// any write to it.
TEST(Registry, NotInitialisedLeavesTheRouteAsItWas) {
    fake::putDevice(5, "192.168.1.20");
    DeviceRoute route{77, "unchanged"};
    EXPECT_EQ(sdk().RunJudgement("5", route), SDK_ERR_NOT_INITIALISED);
    EXPECT_EQ(route.link, 77);
    EXPECT_EQ(route.ip, "unchanged");
}

// Once the SDK runs, an unknown device clears the route instead of leaving it alone, so a caller
// that ignores the result does not go on with the address and link of an earlier device.
TEST_F(MessagesTest, AdmissionFollowsTheLatestRecord) {
    DeviceRoute route{77, "stale"};
    EXPECT_EQ(sdk().RunJudgement("5", route), SDK_ERR_UNKNOWN_DEVICE);
    EXPECT_EQ(route.ip, "");
    EXPECT_EQ(route.link, kNoLink);
    const uint16_t first = fake::putDevice(5, "192.168.1.20");
    EXPECT_EQ(sdk().RunJudgement("5", route), SDK_OK);
    EXPECT_EQ(route.ip, "192.168.1.20");
    EXPECT_EQ(route.link, first);
    // The first link closes before the device comes back with a new address. The second record
    // must then supply both the address and the link; a mix of the two records would fail below.
    FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_CLOSED, first,
                                          "192.168.1.20", 8021);
    const uint16_t second = fake::putDevice(5, "192.168.1.21");
    EXPECT_EQ(sdk().RunJudgement("5", route), SDK_OK);
    EXPECT_EQ(route.ip, "192.168.1.21");
    EXPECT_EQ(route.link, second);
    // A second registration of id 5 replaces the record rather than adding one.
    EXPECT_EQ(SDKManagerTestAccess::registrySize(), 1u);
}

TEST_F(MessagesTest, DeviceIdTextsAreReadLikeStrtol) {
    // The last byte of each address tells which id was looked up. Device 0 has to exist because
    // text without digits reads as 0, and -12 is stored as 2^32 - 12, whose low byte is 244.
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
    // The number is cut to 32 bits after reading: 4294967308 leaves 12, and a saturated 64-bit
    // long has its low 32 bits all set, which is the id 4294967295.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sdk().getIp(c.text), c.ip);
    }
    // A null text finds nothing, whereas an empty one finds device 0.
    EXPECT_EQ(sdk().getIp(nullptr), "");
}

// SDK_Exit closes every link: a device stays known, but its commands wait
// for the link of its next registration or login.
TEST_F(MessagesTest, RegistrySurvivesExitAndReinitWithoutTheOldLinks) {
    msgtest::deliverRequest(1956, R"({"deviceId":5})");
    msgtest::drain();
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    DeviceRoute route;
    // The missing initialisation is reported first, although the device is still in the registry.
    EXPECT_EQ(sdk().RunJudgement("5", route), SDK_ERR_NOT_INITIALISED);
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    EXPECT_EQ(sdk().RunJudgement("5", route), SDK_OK);
    EXPECT_EQ(route.ip, msgtest::kDeviceIp);
    // Admission succeeds without a link, so SDK_OK alone does not mean that a command can be sent.
    EXPECT_EQ(route.link, kNoLink);
    EXPECT_EQ(RemoteOperateGateOpen("5", 1), SDK_ERR_SEND_FAILED) << "never on a link of before";
}

// The registry keeps each device's texts packed: every field comes back as it
// went in, embedded NULs, empty and long texts included.
TEST(DeviceRegistryRecord, EveryFieldComesBackAsStored) {
    const RunState run;
    DeviceRegistry registry(run);
    registry.linkOpened(17);
    comRegData record;
    record.deviceId = 4294967295u;
    record.parentId = -3;
    record.type = 96;
    // The explicit length keeps the NUL and the x behind it: 8 characters of address, then 2 more.
    // A constructor that takes only the literal would stop at 8.
    record.deviceIp = std::string("10.0.0.1\0x", 10);
    record.netMask = "";
    // 70000 is more than 65535, so a length packed into 16 bits would come back cut short.
    record.gatewayIp = std::string(70000, 'g');
    record.masterIp = "10.0.0.2";
    record.cpuId = "CPU";
    record.model = "LC-3000";
    EXPECT_EQ(registry.enrol(record, "10.9.9.9", 17, RegisteredBy::kRegistration).outcome,
              Enrolment::kStored);
    // As a 32-bit id, -1 is the same as the 4294967295 stored above.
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
    // The address passed to enrol is kept apart from the deviceIp inside the record, and getIp
    // answers with the former.
    EXPECT_EQ(entry->address, "10.9.9.9");
    EXPECT_EQ(entry->link_id, 17);
    EXPECT_EQ(registry.getIp("-1"), "10.9.9.9");
}
