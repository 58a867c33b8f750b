// A hand-driven device link for the end-to-end tests: a plain socket from a
// chosen loopback address to one of the SDK's ports, that sends frames (or
// parts of them) and reads what the SDK sends back.
#ifndef E2E_RAW_LANE_H
#define E2E_RAW_LANE_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/frame_codec.h"
#include "zedurov/ziru_link.h"

namespace e2e {

struct RawFrame {
    ZIRU_HEAD_Para head{};
    std::string body;
};

class RawLane {
  public:
    /// Connects from local_ip (a 127.x address) to 127.0.0.1:port.
    RawLane(const char* local_ip, uint16_t port);
    ~RawLane();
    RawLane(const RawLane&) = delete;
    RawLane& operator=(const RawLane&) = delete;

    bool connected() const { return fd_ >= 0; }
    /// Sends a whole request frame.
    bool sendRequest(uint16_t code, uint32_t device_id, uint32_t session, const std::string& body);
    /// Sends bytes as they are, blocking until the kernel took them.
    bool sendBytes(const std::vector<uint8_t>& bytes);
    /// Sends what the kernel takes now without blocking; the count sent.
    std::size_t sendSome(const std::vector<uint8_t>& bytes);
    /// The next frame from the SDK, or nothing within the time.
    std::optional<RawFrame> readFrame(std::chrono::milliseconds timeout);
    /// Whether the SDK closed the link within the time.
    bool closedWithin(std::chrono::milliseconds timeout);
    /// Answers a command with status OK and an empty object.
    bool answer(const RawFrame& command);

  private:
    int fd_ = -1;
    ziru::frame::Decoder decoder_;
    std::vector<uint8_t> pending_;
};

}  // namespace e2e

#endif  // E2E_RAW_LANE_H
