// Many devices in a child process of their own, so that the host's resident
// memory holds only the host's share and the two ends of 10,000 links do not
// share one descriptor limit: devices that answer commands (the links phase)
// and fleets that time their acknowledgements. Started before the first thread
// of the process.
#ifndef BENCH_E2E_DEVICE_FARM_H
#define BENCH_E2E_DEVICE_FARM_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "latency_fleet.h"

namespace e2ebench {

class DeviceFarm {
  public:
    DeviceFarm() = default;
    ~DeviceFarm();
    DeviceFarm(const DeviceFarm&) = delete;
    DeviceFarm& operator=(const DeviceFarm&) = delete;

    /// Forks the child; call while the process has one thread.
    bool start();
    /// Connects devices first .. first+count-1 to 127.0.0.1:port, `threads` at a
    /// time, and registers each; then they answer every command until
    /// closeAll(). Fills the seconds it took and the devices that failed.
    bool registerAll(uint16_t port, std::size_t first, std::size_t count, int threads,
                     double& seconds, std::size_t& failed);
    /// Closes every link of the farm.
    bool closeAll();

    /// A fleet of devices (see latency_fleet.h), named by a small number:
    /// devices first .. first+count-1 registered with 127.0.0.1:port.
    bool connectFleet(int fleet, uint16_t port, std::size_t first, std::size_t count);
    /// One measurement of the fleet: warm-up rounds, then `rounds` timed ones.
    bool measureFleet(int fleet, int warmup, int rounds, FleetRun& run);
    /// Closes the fleet's links.
    bool closeFleet(int fleet);

  private:
    bool ask(const std::string& line, std::string& answer);
    std::string samples_path_;  // where the child leaves a measurement's samples

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

}  // namespace e2ebench

#endif  // BENCH_E2E_DEVICE_FARM_H
