// Blocking loopback sockets and frames for the benchmark's devices.
#ifndef BENCH_E2E_WIRE_H
#define BENCH_E2E_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/loopback.h"
#include "frame/frame_codec.h"

namespace e2ebench {

/// The loopback address of device `index`: 127.100.0.2 and on, one each, so
/// that every device has the address the SDK's registry expects of it.
std::string deviceAddress(std::size_t index);
/// The device id of device `index`.
inline uint32_t deviceId(std::size_t index) {
    return 100000u + static_cast<uint32_t>(index);
}

using common::sendAll;
bool sendFrame(int fd, const ZIRU_HEAD_Para& head, const std::string& body);

/// A device's link: a blocking socket bound to the device's own address.
class DeviceLink {
  public:
    DeviceLink() = default;
    ~DeviceLink() { close(); }
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    /// Connects from `ip` to 127.0.0.1:port with TCP_NODELAY.
    bool connect(const std::string& ip, uint16_t port);
    /// Sends the registration request of device `index` and waits for its answer.
    bool registerAs(std::size_t index);
    /// Sends a request with a fresh session id; returns the session id, 0 on failure.
    uint32_t request(uint16_t code, const std::string& body);
    /// Reads the next frame; false when the link closed.
    bool next(ZIRU_HEAD_Para& head, std::string& body);
    /// Answers a command with status OK.
    bool answer(const ZIRU_HEAD_Para& command);
    /// Ends the link; a thread blocked in next() returns false.
    void shutdown();
    void close();
    /// Gives the read buffer back (a registered link that waits idle).
    void releaseBuffer();

    int fd() const { return fd_; }
    uint32_t id() const { return id_; }

  private:
    int fd_ = -1;
    uint32_t id_ = 0;
    uint32_t session_ = 0;
    std::vector<uint8_t> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    ziru::frame::Decoder decoder_;
};

/// Counts the elements of a JSON array text without building it (0 when the
/// text is not an array).
int countArrayElements(const char* text, std::size_t len);

}  // namespace e2ebench

#endif  // BENCH_E2E_WIRE_H
