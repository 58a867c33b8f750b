// What distinguishes one parameter writer from another: its label, its code for
// an empty answer, the log events it writes, its messages and its own steps in
// the shared read-modify-write frame.
#ifndef VIVAVEVADAZID_PARAMS_WRITER_PROFILE_H
#define VIVAVEVADAZID_PARAMS_WRITER_PROFILE_H

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

class LogBaseImpl;

namespace params {

using json = nlohmann::json;

/// Log events of the frame; a writer logs only those in its mask.
enum class Event : uint8_t {
    kReadFailed = 1,    // E1
    kEmptyAnswer,       // E2
    kNoData,            // E3
    kNoSingle,          // E4
    kNoAll,             // E5
    kNoBox,             // E6
    kNoTriggerTime,     // E7
    kNoEnableNoPlate,   // E8
    kHasEnableNoPlate,  // E9
    kNoEmptyDisplay,    // E10
    kNoBrightLamp,      // E11
    kNoHightime,        // E12
    kNoLedBright,       // E13
    kNoLcdBright,       // E14
    kNoVolume,          // E15
    kHasOpenModel,      // E16
    kNoOpenModel,       // E17
};

/// Set of events.
using EventMask = uint32_t;

constexpr EventMask eventBit(Event event) {
    return EventMask{1} << static_cast<unsigned>(event);
}

/// Every event from first to last, both included.
constexpr EventMask eventRange(Event first, Event last) {
    EventMask mask = 0;
    for (unsigned e = static_cast<unsigned>(first); e <= static_cast<unsigned>(last); ++e) {
        mask |= EventMask{1} << e;
    }
    return mask;
}

/// The caller's values; each writer reads only its own.
struct WriterArgs {
    const json* display_content = nullptr;  // ControllEmptyDisplayData
    int volume = 0;                         // SetDeviceVolume
    int io_type = 0;                        // SetIOType
    const char* url = nullptr;              // SetNoPlateUrl
    int no_plate_mode = 0;                  // SetNoPlateUrl
    int scan_time = 0;                      // SetNoPlateUrl
};

struct WriterProfile;

/// What a writer's step may use while it rewrites a section.
struct StepContext {
    const LogBaseImpl* log;
    const WriterProfile& profile;
    const WriterArgs& args;
    const std::string& answer;  // the device's answer text, for the log
    const char* device_id;
    json& entry;  // the default period entry, kept for the whole rewrite
};

/// A writer's step on one section ("syscfgSingle" or "syscfgAll").
using SectionStep = void (*)(json& section, StepContext& ctx);

struct WriterProfile {
    const char* label;      // Chinese name of the operation, prefix of its event lines
    int empty_answer_code;  // returned when the device answers the read with an empty text
    EventMask events;
    /// Debug line after a second write attempt, as the text before
    /// "SDKSendCommon -> return_value:%u"; null when the writer logs none.
    const char* result_prefix;
    /// Error line of an exception; with_what appends the exception's text.
    const char* exception_text;
    bool exception_with_what;

    SectionStep single_first;     // rewrite of "syscfgSingle", step 1 (may be null)
    SectionStep volume_set;       // rewrite of "syscfgSingle", step 7
    SectionStep single_last;      // rewrite of "syscfgSingle", step 10 (may be null)
    SectionStep enable_no_plate;  // rewrite of "syscfgAll", step 4 ("enableNoPlate" present)
    SectionStep all_last;         // rewrite of "syscfgAll", step 5 (may be null)

    bool logs(Event event) const { return (events & eventBit(event)) != 0; }
};

}  // namespace params

#endif  // VIVAVEVADAZID_PARAMS_WRITER_PROFILE_H
