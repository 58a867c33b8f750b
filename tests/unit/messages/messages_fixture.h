// Shared helpers of the device message tests: the SDK started against the
// fakes, delivery of device requests, and a way to wait until the worker has
// handled everything delivered so far.
#ifndef SDK_TESTS_UNIT_MESSAGES_MESSAGES_FIXTURE_H
#define SDK_TESTS_UNIT_MESSAGES_MESSAGES_FIXTURE_H

#include <string>
#include <vector>

#include "fakes/sdk_fixture.h"

namespace msgtest {

inline constexpr char kDeviceIp[] = "10.0.0.9";
inline constexpr char kAck[] = "{\"status\":0x4F4B,\"message\":\"OK\"}";
/// Device id of the time requests that drain() sends; their answers are
/// left out of sentToDevices().
inline constexpr uint32_t kDrainDevice = 0xD2A1u;

/// Delivers a device request (status 0) on the command port.
inline void deliverRequest(uint16_t cmd, const std::string& body, uint32_t device_id = 7,
                           uint32_t session_id = 41, const std::string& ip = kDeviceIp) {
    fake::FakeLink::instance().deliver(8021, fake::makeHead(cmd, 0, device_id, session_id), body,
                                       ip);
}

/// Returns once the worker has handled every message delivered before and the
/// answers it gathered for them have gone out: the queue is handled in order,
/// so the answer to a time request sent last marks the batch it ended, and the
/// answer to a second one, taken in a later batch, marks that batch's flush.
inline void drain() {
    static uint32_t session = 900000;
    for (int marker = 0; marker < 2; ++marker) {
        const uint32_t mine = ++session;
        deliverRequest(1832, "{}", kDrainDevice, mine);
        const bool seen = fake::waitUntil([mine] {
            for (const fake::SentFrame& frame : fake::FakeLink::instance().sent()) {
                if (frame.head.cmd == 1832 && frame.head.session_id == mine) return true;
            }
            return false;
        });
        ASSERT_TRUE(seen) << "the worker did not reach the drain marker";
    }
}

/// Frames sent so far, without the answers to drain().
inline std::vector<fake::SentFrame> sentToDevices() {
    std::vector<fake::SentFrame> out;
    for (const fake::SentFrame& frame : fake::FakeLink::instance().sent()) {
        if (!(frame.head.cmd == 1832 && frame.head.device_id == kDrainDevice)) out.push_back(frame);
    }
    return out;
}

/// Error messages logged so far.
inline std::vector<std::string> errors() {
    return fake::FakeLog::messages(fake::kError);
}

/// The SDK initialised, with the records of earlier tests cleared.
class MessagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(fake::initSdk(), SDK_OK);
        fake::FakeLink::instance().clearSent();
        fake::FakeLink::instance().onSend(nullptr);
        fake::FakeLink::instance().setSendResult(1);
        fake::FakeLog::clear();
        fake::Callbacks::clear();
    }
};

}  // namespace msgtest

#endif  // SDK_TESTS_UNIT_MESSAGES_MESSAGES_FIXTURE_H
