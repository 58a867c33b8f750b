// A device is the link it registered on, over real sockets: a second link from
// its address, or another device behind the same address, never gets its
// commands; a device that restarts takes its id over from its old link.
#include <atomic>
#include <thread>

#include "e2e_fixture.h"
#include "lanesim/protocol.h"
#include "raw_lane.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lanesim::DeviceCounters;
using lanesim::DeviceState;

constexpr char kLaneAddress[] = "127.0.0.2";  // the simulator's first device

// Answers every command it gets with OK, as a rogue that pretends to be the lane.
class AnsweringRogue {
  public:
    explicit AnsweringRogue(RawLane& lane)
        : thread_([this, &lane] {
              while (!stop_) {
                  if (auto frame = lane.readFrame(50ms)) {
                      ++commands_;
                      lane.answer(*frame);
                  }
              }
          }) {}
    ~AnsweringRogue() {
        stop_ = true;
        thread_.join();
    }
    int commands() const { return commands_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> commands_{0};
    std::thread thread_;
};

class Binding : public LaneTest {};

TEST_F(Binding, CommandGoesOnTheRegisteringLinkNotOnANewerOneFromItsAddress) {
    start(kSlotRogueLink, 1);
    RawLane rogue(kLaneAddress, realPort(8021));
    ASSERT_TRUE(rogue.connected());
    ASSERT_TRUE(Recorder::get().waitFor("connection", kLaneAddress, 2, 5s));
    {
        const AnsweringRogue answering(rogue);
        const auto t0 = Clock::now();
        EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
        EXPECT_LT(Clock::now() - t0, 3s) << "answered by the device, not timed out";
        EXPECT_TRUE(snap(0).state.barrier_open) << "the barrier itself opened";
        EXPECT_EQ(answering.commands(), 0) << "the newer link got nothing";
    }
}

TEST_F(Binding, TwoDevicesBehindOneAddressEachGetTheirOwnCommands) {
    start(kSlotNatPair, 1);
    RawLane other(kLaneAddress, realPort(8021));
    ASSERT_TRUE(other.sendRequest(lanesim::req::kRegister, 0, 1,
                                  R"({"deviceId":2002,"deviceIp":"192.168.0.12",)"
                                  R"("machineInfo":{"model":"X","type":5}})"));
    ASSERT_TRUE(other.readFrame(5s).has_value()) << "the second device is acknowledged";
    EXPECT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);
    EXPECT_TRUE(snap(0).state.barrier_open);
    std::atomic<int> result{-1};
    std::thread command([&] { result = RemoteOperateGateOpen("2002", 5); });
    const auto frame = other.readFrame(5s);
    ASSERT_TRUE(frame.has_value()) << "2002's command came on 2002's link";
    EXPECT_EQ(frame->head.cmd, lanesim::cmd::kGate);
    EXPECT_EQ(frame->head.device_id, 2002u);
    other.answer(*frame);
    command.join();
    EXPECT_EQ(result.load(), SDK_OK);
    EXPECT_EQ(snap(0).counters.commands_received.at(lanesim::cmd::kGate), 1);
}

// A lane controller that restarts connects again before its old link timed
// out: its registration from the same address takes the id over, and the SDK
// closes the old link.
TEST_F(Binding, RestartedDeviceTakesItsIdOverAndItsOldLinkIsClosed) {
    start(kSlotRestartTakeover, 1);
    const int disconnects = snap(0).counters.disconnects;
    RawLane restarted(kLaneAddress, realPort(8021));
    ASSERT_TRUE(restarted.sendRequest(lanesim::req::kLogin, 1001, 7, R"({"deviceId":1001})"));
    const auto ack = restarted.readFrame(5s);
    ASSERT_TRUE(ack.has_value()) << "the new link is acknowledged";
    EXPECT_EQ(ack->head.session_id, 7u);
    EXPECT_TRUE(waitDevice(0, [disconnects](const DeviceState&, const DeviceCounters& c) {
        return c.disconnects > disconnects;
    })) << "the old link was closed by the SDK";
}

}  // namespace
}  // namespace e2e
