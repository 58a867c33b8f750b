// The read-modify-write frame that every parameter writer follows: read the
// document (one retry), rewrite its sections, write it whole (one retry).
#ifndef VIVAVEVADAZID_PARAMS_WRITER_FRAME_H
#define VIVAVEVADAZID_PARAMS_WRITER_FRAME_H

#include <cstdint>
#include <string>

#include "commands/command_frame.h"
#include "params/writer_profile.h"

class DeviceParams;

namespace params {

/// Command codes of the parameter document's read and write.
inline constexpr uint16_t kReadParamCmd = 1840;
inline constexpr uint16_t kWriteParamCmd = 1841;
inline constexpr uint8_t kParamMsgClass = 0x80;

/// What the frame needs for one call.
struct FrameContext {
    DeviceParams& params;
    DeviceCommands& commands;
    const LogBaseImpl* log;  // null before the first SDK_Init: nothing is logged
};

/// Runs the frame after admission (route is the admitted device's): the
/// read, the rewrites, the write. Returns the last write's result, the read's
/// code, the writer's empty-answer code, or 15 when the answer holds no
/// document or an exception occurred (logged with the writer's message; nothing
/// further is sent).
int runWriterFrame(const FrameContext& frame, const WriterProfile& profile, const WriterArgs& args,
                   const char* device_id, const DeviceRoute& route, int timeout);

/// Logs the writer's exception message.
void logWriterException(const LogBaseImpl* log, const WriterProfile& profile, const char* what);

}  // namespace params

#endif  // VIVAVEVADAZID_PARAMS_WRITER_FRAME_H
