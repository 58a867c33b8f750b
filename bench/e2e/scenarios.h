// The measurements, each run the same way against either host.
#ifndef BENCH_E2E_SCENARIOS_H
#define BENCH_E2E_SCENARIOS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/process_memory.h"
#include "host.h"

namespace e2ebench {

/// Device indices not used before in this process: the SDK's registry keeps
/// every device, so each scenario brings devices of its own.
std::size_t freshDevices(std::size_t count);

/// One device registered with a host that answers every command, for timing
/// command round trips in slices that alternate with another host's.
class RoundTripDevice {
  public:
    explicit RoundTripDevice(Host& host);
    ~RoundTripDevice();
    /// Appends the microseconds of `rounds` barrier commands, one at a time.
    void measure(int rounds, std::vector<double>& samples);

  private:
    struct Devices;
    Host& host_;
    std::unique_ptr<Devices> devices_;
};

/// Commands per second that `threads` application threads complete on `devices`
/// devices (each thread going round the devices) within `seconds`.
double callsPerSecond(Host& host, int threads, int devices, double seconds);

/// Requests with `code` acknowledged per second: each of `devices` devices keeps
/// `window` requests in flight until `per_device` are acknowledged.
double acknowledgedPerSecond(Host& host, int devices, uint16_t code, int per_device, int window);

/// Devices registered with a host that send status reports one at a time, for
/// timing them in slices that alternate with another host's.
class InboundLatencyDevices {
  public:
    InboundLatencyDevices(Host& host, int devices);
    ~InboundLatencyDevices();
    /// Each device sends `per_device` status reports, one in flight: appends the
    /// microseconds from sending to the acknowledgement, and to the
    /// application's hearing of it.
    void measure(int per_device, std::vector<double>& ack_us, std::vector<double>& callback_us);

  private:
    struct Links;
    std::unique_ptr<Links> links_;
};

/// The p-th fraction (0..1) of the samples.
double percentile(std::vector<double> samples, double p);
using common::residentBytes;
/// The system's count of connections dropped by full listen queues.
long listenOverflows();

}  // namespace e2ebench

#endif  // BENCH_E2E_SCENARIOS_H
