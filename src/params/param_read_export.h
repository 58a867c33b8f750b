// The parameter document handed to the application (GetDeviceParam).
#ifndef VIVAVEVADAZID_PARAMS_PARAM_READ_EXPORT_H
#define VIVAVEVADAZID_PARAMS_PARAM_READ_EXPORT_H

class SDKManager;

namespace params {

/// Reads the device's document with getDeviceParam and hands its "data"
/// member to the application as compact JSON in a buffer for DataFree.
/// Returns the admission codes (16, 18) and 19 for a null output without
/// writing the outputs; otherwise clears them first, then returns the
/// reader's code (11, 12, 14, 15), 44 for an empty answer, 43 for one that is
/// not JSON, 15 for one without "data", or 0 with the buffer filled.
int readParamDocument(SDKManager& sdk, const char* device_id, char** document, int* length,
                      int timeout);

}  // namespace params

#endif  // VIVAVEVADAZID_PARAMS_PARAM_READ_EXPORT_H
