// Watches the carrier of a network interface, as a device's firmware notices
// that its port went dark (cable pulled, switch off) and came back.
#ifndef LANESIM_CARRIER_WATCH_H
#define LANESIM_CARRIER_WATCH_H

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lanesim {

/// Polls /sys/class/net/<interface>/carrier and calls the handler on the io
/// thread at every change. start() and stop() from any thread.
class CarrierWatch : public std::enable_shared_from_this<CarrierWatch> {
  public:
    using Handler = std::function<void(bool up)>;

    CarrierWatch(asio::io_context& io, std::string interface, Handler handler);
    void start();
    void stop();

    /// The interface's carrier now: true up, false down (also while the
    /// interface is administratively down), nothing when there is no such
    /// interface.
    static std::optional<bool> read(const std::string& interface);

  private:
    void poll();

    asio::steady_timer timer_;
    std::string interface_;
    Handler handler_;
    std::optional<bool> last_;
    bool stopped_ = false;
};

}  // namespace lanesim

#endif  // LANESIM_CARRIER_WATCH_H
