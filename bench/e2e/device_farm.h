// Many devices in a child process of their own, so that the host's resident
// memory holds only the host's share and the two ends of 10,000 links do not
// share one descriptor limit. Started before the first thread of the process.
#ifndef BENCH_E2E_DEVICE_FARM_H
#define BENCH_E2E_DEVICE_FARM_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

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

  private:
    bool ask(const std::string& line, std::string& answer);

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

}  // namespace e2ebench

#endif  // BENCH_E2E_DEVICE_FARM_H
