// The device's parameter document: reading it, handing it to the application,
// and the writers that rewrite one setting of it.
#ifndef VIVAVEVADAZID_PARAMS_DEVICE_PARAMS_H
#define VIVAVEVADAZID_PARAMS_DEVICE_PARAMS_H

#include <string>

#include "commands/command_frame.h"
#include "common/log_base_impl.h"

namespace params {
struct FrameContext;
}

class DeviceParams {
  public:
    DeviceParams(DeviceCommands& commands, const LogSlot& logger)
        : commands_(commands), logger_(logger) {}

    /// Reads the document: the device's whole answer text in answer.
    int getDeviceParam(const char* device_id, int timeout, std::string& answer);
    /// Reads the document and hands its "data" member to the application as
    /// compact JSON in a buffer for DataFree. Returns the admission codes (16,
    /// 18) and 19 for a null output without writing the outputs; otherwise
    /// clears them first, then returns 19 for a negative time-out, the
    /// reader's code (11, 12, 14, 15), 44 for an empty answer, 43 for one that
    /// is not JSON, 15 for one without "data", or 0 with the buffer filled.
    int readParamDocument(const char* device_id, char** document, int* length, int timeout);

    int ControllEmptyDisplayData(const char* device_id, const char* json, int timeout);
    int SetDeviceVolume(const char* device_id, int volume, int timeout);
    int SetIOType(const char* device_id, int io_type, int timeout);
    int SetNoPlateUrl(const char* device_id, const char* url, int mode, int scan_time, int timeout);

  private:
    params::FrameContext frame();

    DeviceCommands& commands_;
    const LogSlot& logger_;
};

#endif  // VIVAVEVADAZID_PARAMS_DEVICE_PARAMS_H
