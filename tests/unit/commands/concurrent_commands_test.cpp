// Commands to one device from several threads at once.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fakes/sdk_fixture.h"

using fake::FakeLink;
using fake::SentFrame;

namespace {

constexpr uint16_t kOtherStatus = 0x4E47;

bool isClose(const SentFrame& frame) {
    return frame.body.find("\"command\":2") != std::string::npos;
}

}  // namespace

// Both commands are in flight before either is answered, and the answers come
// in the opposite order; the open is accepted and the close refused, so each
// caller must get the result of its own exchange.
TEST(ConcurrentCommands, TwoThreadsOnOneDeviceEachGetTheirOwnResult) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    fake::putDevice(12, "10.0.0.12");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        FakeLink::instance().clearSent();
        std::atomic<int> open_result{-1};
        std::atomic<int> close_result{-1};
        std::thread opener([&] { open_result = RemoteOperateGateOpen("12", 5); });
        std::thread closer([&] { close_result = RemoteOperateGateClose("12", 5); });
        const auto sent = FakeLink::instance().waitForSent(2);
        EXPECT_EQ(sent.size(), 2u);
        if (sent.size() == 2) {
            EXPECT_NE(sent[0].head.session_id, sent[1].head.session_id);
        }
        for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
            FakeLink::instance().answer(*it, isClose(*it) ? kOtherStatus : kStatusOk, "");
        }
        opener.join();
        closer.join();
        EXPECT_EQ(open_result.load(), SDK_OK);
        EXPECT_EQ(close_result.load(), SDK_ERR_DEVICE_STATUS);
    }
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
}
