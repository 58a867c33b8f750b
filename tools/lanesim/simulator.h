// The lane simulator: many devices, the UDP receiver that fans LAN requests out
// to them, the acknowledgement watch and the scenario runner, all on one I/O
// thread of their own.
#ifndef LANESIM_SIMULATOR_H
#define LANESIM_SIMULATOR_H

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lanesim/carrier_watch.h"
#include "lanesim/control_socket.h"
#include "lanesim/event_log.h"
#include "lanesim/fault.h"
#include "lanesim/scenario.h"
#include "lanesim/sim_device.h"
#include "lanesim/udp_hub.h"

namespace lanesim {

class LaneProgram;

/// Nominal ports; every one is shifted by the port offset.
inline constexpr uint16_t kSdkDevicePort = 8021;
inline constexpr uint16_t kSdkToolPort = 5678;
inline constexpr uint16_t kSdkUdpPort = 19027;
inline constexpr uint16_t kSimUdpPort = 19029;

/// Everything the simulator is told at start.
struct SimConfig {
    std::size_t devices = 1;
    uint32_t first_id = 1001;
    std::size_t first_index = 0;  // address slot of the first device (0: 127.0.0.2)
    std::string first_address;    // a real address of the first device, the others count up
                                  // (empty: loopback addresses by slot)
    int prefix_length = 16;       // of first_address
    std::string first_mac;        // the first device's MAC, the others count up (empty: by slot)
    std::string control_path;     // the control socket (empty: none)
    std::string model = "LC-3000";
    int type = 5;
    std::string sdk_host = "127.0.0.1";
    uint16_t port_offset = 0;
    uint16_t device_port = kSdkDevicePort;  // nominal
    uint16_t sdk_udp_port = kSdkUdpPort;    // nominal
    std::string udp_host = "127.0.0.1";
    int udp_port = kSimUdpPort;  // nominal; 0: an ephemeral port; -1: no UDP receiver
    LinkSettings link;           // its endpoints are filled in by start()
    std::vector<FaultRule> faults;
};

/// Real port for a nominal one; false when it passes 65535.
bool offsetPort(uint16_t nominal, uint16_t offset, uint16_t& out);

/// Runs the simulated devices. start() and stop() from one thread; the other
/// functions from any thread.
class Simulator {
  public:
    Simulator(SimConfig config, EventLog& log);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    /// Opens the UDP receiver, creates the devices and starts connecting.
    bool start(std::string& error);
    /// Stops every device and the I/O thread.
    void stop();

    std::size_t size() const { return devices_.size(); }
    SimDevice& device(std::size_t index) { return *devices_.at(index); }
    const SimDevice& device(std::size_t index) const { return *devices_.at(index); }
    /// Real port of the UDP receiver, 0 when there is none.
    uint16_t udpPort() const { return udp_port_; }
    EventLog& log() { return log_; }

    /// Starts a scenario; false when it names lanes that do not exist.
    bool runScenario(const Scenario& scenario, std::string& error);
    /// True when every started scenario has run to its end.
    bool scenariosDone() const { return scenarios_running_.load() == 0; }
    /// Waits that ended by their time-out.
    int scenarioFailures() const { return scenario_failures_.load(); }

    /// Waits until pred(device index, state, counters) holds for every device.
    bool waitAll(const std::function<bool(const DeviceState&, const DeviceCounters&)>& pred,
                 std::chrono::milliseconds timeout);
    /// Waits until pred holds for one device.
    bool waitDevice(std::size_t index,
                    const std::function<bool(const DeviceState&, const DeviceCounters&)>& pred,
                    std::chrono::milliseconds timeout);

    /// Sum of every device's counters (connected and registered count devices).
    DeviceCounters totals() const;

  private:
    void scheduleSweep();
    void programFinished(bool failed_wait);
    bool makeDevices(const LinkSettings& link, std::string& error);
    bool openControl(std::string& error);
    /// Runs one command of the control socket and returns its answer.
    std::string control(const std::string& command);

    SimConfig config_;
    EventLog& log_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::steady_timer sweep_timer_;
    std::thread thread_;
    std::vector<std::shared_ptr<SimDevice>> devices_;
    std::shared_ptr<UdpHub> hub_;
    std::shared_ptr<CarrierWatch> carrier_;
    std::shared_ptr<ControlSocket> control_;
    std::vector<std::shared_ptr<LaneProgram>> programs_;
    uint16_t udp_port_ = 0;
    bool running_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<int> scenarios_running_{0};
    std::atomic<int> scenario_failures_{0};
};

}  // namespace lanesim

#endif  // LANESIM_SIMULATOR_H
