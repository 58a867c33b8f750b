// The first read and the shared course of the volume, lane type and no-plate setters.
#ifndef VIVAVEVADAZID_PARAMS_SETTER_FIRST_READ_H
#define VIVAVEVADAZID_PARAMS_SETTER_FIRST_READ_H

#include "params/writer_frame.h"

namespace params {

/// Reads the document once (5 seconds) before the frame. Returns 0 when the
/// device answered with JSON; the reader's code (16, 18, 11, 12, 14, 15) when
/// no answer came; 44 when the answer is empty, since nothing can be written;
/// 43 when it is not JSON. The answer itself is not used: the frame reads
/// afresh.
int setterFirstRead(DeviceParams& params, const char* device_id);

/// The steps every setter shares after its value check: a negative time-out
/// refused (after admission), the first read, the admission of the frame,
/// then the frame itself. An exception ends the call with the setter's
/// exception message and 15.
int runSetter(const FrameContext& frame, const WriterProfile& profile, const WriterArgs& args,
              const char* device_id, int timeout);

}  // namespace params

#endif  // VIVAVEVADAZID_PARAMS_SETTER_FIRST_READ_H
