// The SDK as the site's host application runs it: every callback feeds the
// journal; commands are timed; the lane and state queries come back parsed.
#ifndef SITE_HOST_SDK_SESSION_H
#define SITE_HOST_SDK_SESSION_H

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace site {

/// What a command returned and how long it took.
struct CommandResult {
    int code = -1;
    std::chrono::milliseconds took{0};
};

/// Starts the SDK (UDP on) in its constructor and stops it in its destructor.
class SdkSession {
  public:
    SdkSession();
    ~SdkSession();
    SdkSession(const SdkSession&) = delete;
    SdkSession& operator=(const SdkSession&) = delete;

    /// SDK_Init's code; anything but 0 means no session.
    int initCode() const { return init_code_; }

    static CommandResult openGate(const std::string& device, int timeout_s);
    static CommandResult closeGate(const std::string& device, int timeout_s);
    /// SDK_QueryLanes parsed: an array of lanes.
    static nlohmann::json lanes();
    /// SDK_QueryState parsed.
    static nlohmann::json state();
    /// The lane of SDK_QueryLanes with this device id, null when none.
    static nlohmann::json lane(uint32_t device);

  private:
    int init_code_ = -1;
};

}  // namespace site

#endif  // SITE_HOST_SDK_SESSION_H
