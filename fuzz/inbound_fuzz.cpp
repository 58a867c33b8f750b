// Any header and body, from any of a few peers, on the device listeners and
// the maintenance tool's port, through the receive function and the
// dispatcher: every handler, the registry and the tool relay. A relayed message
// is answered by the device with the bytes that follow it in the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fakes/fake_link.h"
#include "sdk_harness.h"

namespace {

// Device requests stay off the command port: that port carries the device's
// answers, which must never be taken for requests of their own.
constexpr uint16_t kPorts[] = {8022, 8023, 8024, 5678};
constexpr const char* kPeers[] = {harness::kDeviceIp, harness::kToolIp, "10.0.0.10",
                                  "::ffff:127.0.0.1"};
constexpr int kMaxMessages = 16;

harness::DeviceAnswer current_answer;

harness::DeviceAnswer currentAnswer() {
    return current_answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    harness::start(false);
    harness::answerCommands(currentAnswer);
    harness::Input input(data, size);
    for (int i = 0; i < kMaxMessages && !input.empty(); ++i) {
        const uint8_t route = input.byte();
        const uint16_t port = kPorts[route & 3];
        const char* peer = kPeers[(route >> 2) & 3];
        const uint16_t socket_id = static_cast<uint16_t>(100 + ((route >> 4) & 3));
        const ZIRU_HEAD_Para head = input.head();
        const std::string body = input.text();
        current_answer.status = input.u16();
        current_answer.body = input.text();
        fake::FakeLink::instance().deliver(port, head, body, peer, socket_id);
        harness::drain();
    }
    harness::drain();
    harness::forgetRecords();
    return 0;
}
