// Inputs that the fuzz targets of fuzz/ found to go wrong, kept as cases.
#include <string>

#include "fakes/sdk_fixture.h"

using fake::FakeLink;
using fake::SentFrame;

namespace {

class FuzzFindings : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(fake::initSdk(), SDK_OK);
        FakeLink::instance().clearSent();
        FakeLink::instance().setSendResult(1);
    }
    void TearDown() override { FakeLink::instance().onSend(nullptr); }
};

}  // namespace

// A device that registered with an IPv4-mapped address text ("::ffff:a.b.c.d")
// as its "deviceIp": its commands went to that text, and the answers from that
// same peer were compared in their plain form, so every command timed out.
TEST_F(FuzzFindings, CommandsToADeviceRegisteredWithAMappedAddressAreAnswered) {
    fake::putDevice(9, "::ffff:10.0.0.9");
    FakeLink::instance().onSend([](const SentFrame& frame) {
        if (frame.port == kCommandPort) FakeLink::instance().answer(frame, kStatusOk, "{}");
    });
    EXPECT_EQ(RemoteOperateGateOpen("9", 1), SDK_OK);
}
