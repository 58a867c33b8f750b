// The site the host application runs in: how lanes are numbered and
// addressed, their control sockets, and the network actions of sitectl.
#ifndef SITE_HOST_SITE_H
#define SITE_HOST_SITE_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace site {

/// Lane n (1-based) of the site that tests/site/site_net.sh built.
class Site {
  public:
    /// Reads SITE_LANES, SITE_RUN and SITE_CTL; false with a message when one is missing.
    bool fromEnvironment(std::string& error);
    ~Site();

    int lanes() const { return lanes_; }

    /// The lane's first address, MAC and device id, as the builder gave them.
    static std::string address(int lane);
    static std::string mac(int lane);
    static uint32_t deviceId(int lane) { return 1000u + static_cast<uint32_t>(lane); }
    static std::string idText(int lane) { return std::to_string(deviceId(lane)); }
    /// A free address of the subnet for address changes: 10.77.200.n.
    static std::string spareAddress(int n);
    /// The lane with this device id, 0 when none.
    int laneOf(uint32_t device) const;

    /// The lane simulator's report of its device, null when it did not answer.
    nlohmann::json report(int lane, std::chrono::milliseconds timeout = std::chrono::seconds(2));
    /// Reports of lanes 1..lanes() (null members for those that did not answer).
    std::vector<nlohmann::json> reports();
    /// Tells the lane's simulator to do an action now ("event eventType=x").
    bool act(int lane, const std::string& action);

    /// Runs sitectl with these arguments (cut, restore, power-off, ...); true
    /// when it succeeded.
    bool net(const std::vector<std::string>& args);

  private:
    std::optional<std::string> ask(int lane, const std::string& text,
                                   std::chrono::milliseconds timeout);

    int lanes_ = 0;
    std::string run_;
    std::string ctl_;
    int socket_ = -1;
    std::string own_path_;
};

/// "1-3,7" for a list of lanes, as sitectl takes them.
std::string laneList(const std::vector<int>& lanes);

}  // namespace site

#endif  // SITE_HOST_SITE_H
