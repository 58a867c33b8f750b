// A device for the parameter tests: answers each frame by its command code from
// a script, and remembers when each frame was sent.
#ifndef SDK_TESTS_UNIT_PARAMS_SCRIPTED_DEVICE_H
#define SDK_TESTS_UNIT_PARAMS_SCRIPTED_DEVICE_H

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_link.h"

namespace paramtest {

inline constexpr uint16_t kRead = 1840;
inline constexpr uint16_t kWrite = 1841;

/// How the device treats one frame.
struct Reply {
    bool answered = true;
    uint16_t status = 0x4F4B;
    std::string body;
};

inline Reply ok(std::string body) {
    return Reply{true, 0x4F4B, std::move(body)};
}
/// An answer whose status is not OK (the exchange gives 14).
inline Reply refused() {
    return Reply{true, 0x4E4F, ""};
}
/// No answer at all (the exchange times out with 12).
inline Reply silent() {
    return Reply{false, 0, ""};
}

class ScriptedDevice {
  public:
    enum class Delivery { kOtherThread, kInsideSend };

    explicit ScriptedDevice(Delivery delivery = Delivery::kOtherThread);
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    /// Replies to the consecutive frames of a command; the last one repeats.
    /// Frames of an unscripted command go unanswered.
    void script(uint16_t cmd, std::vector<Reply> replies);
    /// Times at which frames were sent, in order.
    std::vector<std::chrono::steady_clock::time_point> sendTimes();
    /// Forgets the counts of frames seen (the script stays).
    void rewind();

  private:
    void onFrame(const fake::SentFrame& frame);

    Delivery delivery_;
    std::mutex mutex_;
    std::map<uint16_t, std::vector<Reply>> replies_;
    std::map<uint16_t, std::size_t> seen_;
    std::vector<std::chrono::steady_clock::time_point> times_;
    std::vector<std::thread> threads_;
};

}  // namespace paramtest

#endif  // SDK_TESTS_UNIT_PARAMS_SCRIPTED_DEVICE_H
