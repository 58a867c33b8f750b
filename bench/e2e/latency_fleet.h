// Many devices that each keep one status report in flight, driven by a few
// epoll threads, for the acknowledgement latency at 100 to 10,000 devices.
// Lives in the device farm's child process (see device_farm.h), so that the
// host's process holds only the host's ends of the links.
#ifndef BENCH_E2E_LATENCY_FLEET_H
#define BENCH_E2E_LATENCY_FLEET_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "wire.h"

namespace e2ebench {

/// What one measurement of a fleet gave.
struct FleetRun {
    std::vector<float> ack_us;  // send to acknowledgement, each report past the warm-up
    long acknowledged = 0;      // acknowledgements in the window below
    double seconds = 0;         // while every device was past its warm-up and none done
};

class LatencyFleet {
  public:
    /// Connects devices first .. first+count-1 to 127.0.0.1:port, each from its
    /// own address, and registers each; false when one did not register.
    bool connect(uint16_t port, std::size_t first, std::size_t count);
    /// Each device sends warmup + rounds status reports, one at a time, each
    /// as soon as the one before was acknowledged.
    FleetRun measure(int warmup, int rounds);
    void close() { links_.clear(); }
    std::size_t size() const { return links_.size(); }

  private:
    std::vector<std::unique_ptr<DeviceLink>> links_;
};

}  // namespace e2ebench

#endif  // BENCH_E2E_LATENCY_FLEET_H
