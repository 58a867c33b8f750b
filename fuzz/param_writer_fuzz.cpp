// The parameter writers against a device that answers the reads and writes
// with whatever the input says: any status, any document.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk_api_export.h"
#include "sdk_harness.h"

namespace {

constexpr int kMaxAnswers = 4;

harness::DeviceAnswer answers[kMaxAnswers];
int answers_given = 0;

// Past the scripted answers the device accepts, so no writer waits out a time-out.
harness::DeviceAnswer nextAnswer() {
    if (answers_given < kMaxAnswers) return answers[answers_given++];
    return harness::DeviceAnswer{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    harness::start(false);
    harness::Input input(data, size);
    const uint8_t writer = input.byte();
    const int32_t number = static_cast<int32_t>(input.u32());
    const int32_t second = static_cast<int32_t>(input.u32());
    const std::string text = input.text();
    // The writer byte's high bits say which answers carry a status of the
    // input's; the others are OK (a refused exchange pauses before its retry).
    for (int i = 0; i < kMaxAnswers; ++i) {
        const uint16_t status = input.u16();
        answers[i].status = (writer & (0x10 << i)) != 0 ? status : harness::DeviceAnswer{}.status;
        answers[i].body = input.text(65536);
    }
    answers_given = 0;
    harness::answerCommands(nextAnswer);
    const std::string id = std::to_string(harness::kDeviceId);
    const char* maybe_text = (writer & 8) != 0 ? nullptr : text.c_str();
    switch (writer % 4) {
        case 0:
            ControllEmptyDisplayData(id.c_str(), maybe_text, 1);
            break;
        case 1:
            SetDeviceVolume(id.c_str(), number, 1);
            break;
        case 2:
            SetIOType(id.c_str(), number, 1);
            break;
        default:
            SetNoPlateUrl(id.c_str(), maybe_text, number, second, 1);
            break;
    }
    harness::answerCommands(nullptr);
    harness::drain();
    harness::forgetRecords();
    return 0;
}
