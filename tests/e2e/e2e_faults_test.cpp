// Misbehaving devices: the SDK's result codes, its time-outs and its close
// notifications over real sockets.
#include "e2e_fixture.h"
#include "lanesim/protocol.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lanesim::DeviceCounters;
using lanesim::DeviceState;
using lanesim::Fault;

// Supplies the two helpers for tests that need one misbehaving device: fault builds a rule, and
// withFault starts the simulator with that rule in its configuration.
class Faults : public LaneTest {
  protected:
    void withFault(Slot slot, Fault f) {
        start(slot, 1, [f](lanesim::SimConfig& c) { c.faults.push_back({{}, f}); });
    }
    // The rule applies once. The tests rely on that when they expect the following command to
    // succeed on the same device.
    static Fault fault(Fault::Kind kind, uint16_t cmd = lanesim::cmd::kGate) {
        Fault f;
        f.kind = kind;
        f.cmd = cmd;
        f.times = 1;
        return f;
    }
};

TEST_F(Faults, NoAnswerGivesTimeoutAfterTheTimeOut) {
    withFault(kSlotNoAnswer, fault(Fault::Kind::kNoAnswer));
    const auto t0 = Clock::now();
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 1), SDK_ERR_TIMEOUT);
    const auto waited = Clock::now() - t0;
    // The lower bound leaves 100 ms of slack under the one-second time-out; it shows that the call
    // really waited and did not fail early.
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 5s);
    EXPECT_FALSE(snap(0).state.barrier_open);  // the command was swallowed
    // The fault is used up, and the time-out has not made the device unreachable.
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
}

TEST_F(Faults, AnotherStatusGivesDeviceStatus) {
    // Passes 0 in place of the default gate command, because the command that meets this fault is
    // a photo capture.
    Fault f = fault(Fault::Kind::kStatus, 0);
    f.status = 0x4552;
    withFault(kSlotOtherStatus, f);
    // Both outputs start with junk, so finding null and 0 afterwards proves that the failed call
    // reset them. The pointer is never dereferenced.
    char* buffer = reinterpret_cast<char*>(1);
    int length = 9;
    EXPECT_EQ(CapturePhoto(id(0).c_str(), &buffer, &length, 5), SDK_ERR_DEVICE_STATUS);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
}

TEST_F(Faults, AnswerAfterTheTimeOutIsDroppedAndTheNextCommandWorks) {
    Fault f = fault(Fault::Kind::kLate);
    // The answer is held back for two seconds and the open waits only one, so the call gives up
    // about a second before its answer is due.
    f.delay_ms = 2000;
    withFault(kSlotLateAnswer, f);
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 1), SDK_ERR_TIMEOUT);
    // The late answer arrives while the next command waits; it must not complete it.
    EXPECT_EQ(RemoteOperateGateClose(id(0).c_str(), 5), SDK_OK);
    EXPECT_FALSE(snap(0).state.barrier_open);
}

TEST_F(Faults, LinkDroppedDuringACommandGivesTimeoutAndACloseNotification) {
    start(kSlotDropDuringCommand, 1);
    // The link drops before, in the middle of, or after the answer. Only the last case has
    // delivered a complete answer, so only it succeeds.
    const struct {
        Fault::Point point;
        int expected;
    } cases[] = {
        {Fault::Point::kBeforeAnswer, SDK_ERR_TIMEOUT},
        {Fault::Point::kMidAnswer, SDK_ERR_TIMEOUT},  // half a frame never completes an answer
        {Fault::Point::kAfterAnswer, SDK_OK},
    };
    // Counts the login made during start. Each pass adds one, so the three passes expect 2, 3 and
    // 4 acknowledged logins.
    int logins = 1;
    for (const auto& c : cases) {
        Fault f = fault(Fault::Kind::kDisconnect);
        f.point = c.point;
        device(0).setFault(f);
        // Counts all connection events for the address so far, openings included. It must be taken
        // before the command, or the new close could be counted as an old event.
        const std::size_t closed_before = Recorder::get().calls("connection", "127.0.0.2").size();
        const auto t0 = Clock::now();
        EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 2), c.expected) << static_cast<int>(c.point);
        EXPECT_LT(Clock::now() - t0, 6s);
        // The SDK's application hears of the closed link...
        ASSERT_TRUE(Recorder::get().waitFor(
            [&](const std::vector<Call>& all) {
                std::size_t n = 0;
                bool closed = false;
                for (const auto& call : all) {
                    if (call.kind != "connection" || call.device != "127.0.0.2") continue;
                    // Only events beyond the earlier count matter. With closed_before at 1, the
                    // first event is skipped (1 > 1 is false) and the second counts if its status
                    // is 0.
                    closed = closed || (++n > closed_before && call.status == 0);
                }
                return closed;
            },
            5s));
        // ...and the device comes back by itself, logs in, and takes commands again.
        ++logins;
        ASSERT_TRUE(waitDevice(0, [logins](const DeviceState&, const DeviceCounters& counters) {
            return counters.registered && counters.registrations_acked == logins;
        }));
        // Shows that the new link carries commands, and leaves the barrier closed for the next
        // pass.
        EXPECT_EQ(RemoteOperateGateClose(id(0).c_str(), 5), SDK_OK);
    }
}

TEST_F(Faults, GarbageBytesCloseTheLinkWithoutHarmAndTheDeviceReturns) {
    withFault(kSlotGarbage, fault(Fault::Kind::kGarbage));
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 1), SDK_ERR_TIMEOUT);
    // Waiting for the second acknowledged login matters, since a command sent sooner could find
    // the device without a link.
    ASSERT_TRUE(waitDevice(0, [](const DeviceState&, const DeviceCounters& c) {
        return c.disconnects >= 1 && c.registered && c.registrations_acked == 2;
    }));
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
}

// Both rules name the same lane but different commands, so each must act on its own command
// without displacing the other.
TEST_F(Faults, TwoRulesForOneLaneBothHold) {
    Fault gate = fault(Fault::Kind::kNoAnswer);
    Fault clock = fault(Fault::Kind::kStatus, lanesim::cmd::kSetClock);
    start(kSlotTwoFaults, 1, [&](lanesim::SimConfig& c) {
        c.faults.push_back({{1}, gate});
        c.faults.push_back({{1}, clock});
    });
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 1), SDK_ERR_TIMEOUT);
    EXPECT_EQ(SynchronizeTime(id(0).c_str(), 5), SDK_ERR_DEVICE_STATUS);
    // One hit per rule, read before the last call so that the count covers just the two faulty
    // commands.
    EXPECT_EQ(snap(0).counters.faults_applied, 2);
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);  // each hit once only
}

}  // namespace
}  // namespace e2e
