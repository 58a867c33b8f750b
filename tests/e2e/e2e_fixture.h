// Fixture of the end-to-end tests: simulated devices (in process) and the real
// SDK with its real link library, on a port offset that belongs to the test.
#ifndef E2E_FIXTURE_H
#define E2E_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "lanesim/simulator.h"
#include "sdk_api_export.h"

namespace e2e {

/// Port slots: each test names its own, so tests that ctest runs at the same
/// time never share a port. The offset is 20000 + 10 * slot (moved on by
/// 2000 when that is busy); multiples of 10 never make two nominal ports meet.
enum Slot : int {
    kSlotRegistration = 0,
    kSlotLogin,
    kSlotMessages,
    kSlotRecordForms,
    kSlotSimpleCommands,
    kSlotPhoto,
    kSlotAdmission,
    kSlotVolume,
    kSlotIoType,
    kSlotNoPlate,
    kSlotIdleDisplay,
    kSlotNoAnswer,
    kSlotOtherStatus,
    kSlotLateAnswer,
    kSlotDropDuringCommand,
    kSlotGarbage,
    kSlotSearch,
    kSlotMasterIp,
    kSlotDeviceIp,
    kSlotHundredDevices,
    kSlotToolRelay,
    kSlotToolUnknownDevice,
    kSlotSdkRestart,
    kSlotDeviceRestart,
    kSlotSubDevPool,
    kSlotLanectl,
    kSlotClock,
    kSlotToolPeers,
    kSlotPeriodicStatus,
    kSlotScenarioEntry,
    kSlotScenarioTimeout,
    // Parameter read, user data and refusals without UDP.
    kSlotParamRead,
    kSlotParamReadFaults,
    kSlotUserData,
    kSlotUdpOff,
    kSlotTwoFaults,
    kSlotFlakyLane,
    kSlotUdpClientPort,
    kSlotCommandFromCallback,
    kSlotCloseEndsCommand,
    kSlotExitDuringCommand,
    kSlotFloodMemory,
    kSlotFloodFairness,
    kSlotToolPortTaken,
    kSlotTwoTools,
    kSlotIdTakeover,
    kSlotLanesQuery,
    kSlotFloodOrder,
    kSlotCommandBehindFlood,
    kSlotRogueLink,
    kSlotNatPair,
    kSlotRestartTakeover,
    kSlotHeldFrames,
    kSlotCalmCommand,
    kSlotBoundedStores,
    kSlotKeptRequests,
};

/// One callback the SDK made.
struct Call {
    std::string kind;  // discovery, auth, status, in, out, charge, event, connection, found
    std::string device;
    std::string text;
    int status = -1;  // connection: 1 opened, 0 closed
};

/// Records every callback; the C callbacks need a process-wide target.
class Recorder {
  public:
    static Recorder& get();
    void add(Call c);
    /// Runs hook before each call is recorded, on the callback's thread: once
    /// a wait sees a call, its hook has run. Replacing it (null included)
    /// returns only when no call of the old one runs.
    void setHook(std::function<void(const Call&)> hook);
    void reset();
    std::vector<Call> calls(const std::string& kind, const std::string& device = "") const;
    /// Waits until at least n calls match; false after the time-out.
    bool waitFor(const std::string& kind, const std::string& device, std::size_t n,
                 std::chrono::milliseconds timeout);
    bool waitFor(const std::function<bool(const std::vector<Call>&)>& pred,
                 std::chrono::milliseconds timeout);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::function<void(const Call&)> hook_;
    int hooks_running_ = 0;
};

/// Sets the recorder's hook for a scope: declared after the locals the hook
/// writes, it clears the hook (waiting for a running call) before they go.
class HookScope {
  public:
    explicit HookScope(std::function<void(const Call&)> hook) {
        Recorder::get().setHook(std::move(hook));
    }
    ~HookScope() { Recorder::get().setHook(nullptr); }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;
};

/// Starts devices and the SDK for one test; stops both afterwards.
class LaneTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    /// Starts n devices and then the SDK (with the LAN endpoints) on the
    /// slot's ports, and waits until every device is registered.
    void start(Slot slot, std::size_t devices,
               const std::function<void(lanesim::SimConfig&)>& tweak = {});
    /// SDK_Init with the recording callbacks; returns its code.
    static int initSdk(bool udp = true);

    lanesim::Simulator& sim() { return *sim_; }
    lanesim::SimDevice& device(std::size_t i) { return sim_->device(i); }
    /// Device id text of device i.
    static std::string id(std::size_t i) { return std::to_string(1001 + i); }
    /// Waits until device i's state satisfies pred.
    bool waitDevice(std::size_t i,
                    const std::function<bool(const lanesim::DeviceState&,
                                             const lanesim::DeviceCounters&)>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// A copy of device i's state.
    lanesim::DeviceSnapshot snap(std::size_t i) { return sim_->device(i).snapshot(); }

    uint16_t offset() const { return offset_; }
    uint16_t realPort(uint16_t nominal) const { return static_cast<uint16_t>(nominal + offset_); }

  private:
    uint16_t offset_ = 0;
    std::ostringstream events_;
    std::unique_ptr<lanesim::EventLog> log_;
    std::unique_ptr<lanesim::Simulator> sim_;
    std::string log_dir_;
};

/// Picks the port offset of a slot: the first candidate whose SDK ports are free.
uint16_t offsetFor(Slot slot);

}  // namespace e2e

#endif  // E2E_FIXTURE_H
