// The SDK started against the in-process test doubles, for the fuzz targets:
// inputs reach it through the link library's receive functions, and what they
// queue is dispatched on the fuzzing thread, so each input is handled whole
// before the next one starts.
#ifndef SDK_FUZZ_SDK_HARNESS_H
#define SDK_FUZZ_SDK_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "zedurov/ziru_link.h"

namespace harness {

/// The device registered at start: commands and relays to it are answered.
inline constexpr uint32_t kDeviceId = 7;
inline constexpr char kDeviceIp[] = "10.0.0.9";
inline constexpr char kToolIp[] = "127.0.0.1";

/// What the device answers to the next command it receives.
struct DeviceAnswer {
    uint16_t status = 0x4F4B;
    std::string body = "{}";
};

/// Starts the SDK once per process (SDK_Init with recording-free callbacks),
/// holds the worker thread in a callback so the queue is left to drain(), and
/// registers kDeviceId at kDeviceIp.
void start(bool enable_udp);

/// Dispatches every queued message on this thread, at most limit of them.
void drain(std::size_t limit = 256);

/// Every frame sent to the device's command port is answered at once, on the
/// sending thread, with the answer that next() gives. A status of 0 would make
/// the answer a request, so it is sent as OK.
void answerCommands(DeviceAnswer (*next)());

/// Forgets the fakes' records (log lines, sent frames) so memory stays flat.
void forgetRecords();

/// Reads the fuzzer's bytes front to back; past the end everything is 0.
class Input {
  public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte();
    uint16_t u16();
    uint32_t u32();
    /// A text of up to max bytes, its length given by the next two bytes.
    std::string text(std::size_t max = 4096);
    ZIRU_HEAD_Para head();

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace harness

#endif  // SDK_FUZZ_SDK_HARNESS_H
