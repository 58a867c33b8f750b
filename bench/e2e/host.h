// What a benchmark scenario drives: the SDK or the raw-socket baseline host,
// each accepting the devices' links and doing the same work for them.
#ifndef BENCH_E2E_HOST_H
#define BENCH_E2E_HOST_H

#include <atomic>
#include <cstdint>
#include <string>

namespace e2ebench {

/// Hears each status report and entry record when the application would
/// (the SDK's callback, the baseline's worker); set by the scenario that times it.
class InboundProbe {
  public:
    virtual ~InboundProbe() = default;
    virtual void heard(uint32_t device_id) = 0;
};
extern std::atomic<InboundProbe*> g_probe;

class Host {
  public:
    virtual ~Host() = default;
    virtual const char* name() const = 0;
    /// Real port the devices connect to.
    virtual uint16_t devicePort() const = 0;
    /// Opens the barrier of a registered device; 0 when it answered OK.
    virtual int openGate(uint32_t device_id) = 0;
};

}  // namespace e2ebench

#endif  // BENCH_E2E_HOST_H
