// The SDK as the host: SDK_Init with callbacks that do what an application's
// would at the least, commands through the exported functions.
#ifndef BENCH_E2E_SDK_HOST_H
#define BENCH_E2E_SDK_HOST_H

#include <string>

#include "host.h"

namespace e2ebench {

class SdkHost final : public Host {
  public:
    /// Starts the SDK on `port_offset` (its device port is 8021 plus that) with
    /// its LAN endpoints, the search going to 127.0.0.1:udp_target, logging into
    /// `log_dir` at the shipped settings.
    bool start(uint16_t port_offset, uint16_t udp_target, const std::string& log_dir,
               std::string& error);
    /// Real port of the UDP server endpoint, where search replies go.
    uint16_t udpPort() const { return udp_port_; }
    /// Runs one LAN search; the number of devices the SDK reported, waiting
    /// until `expected` came or none came for a second.
    int search(int expected);
    ~SdkHost() override;

    const char* name() const override { return "SDK"; }
    uint16_t devicePort() const override { return port_; }
    int openGate(uint32_t device_id) override;

  private:
    uint16_t port_ = 0;
    uint16_t udp_port_ = 0;
    bool started_ = false;
};

}  // namespace e2ebench

#endif  // BENCH_E2E_SDK_HOST_H
