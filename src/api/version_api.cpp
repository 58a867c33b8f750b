// The loaded library's version as one number, for range checks at run time.
#include "sdk_api_export.h"

extern "C" {

SDK_API int SDK_GetVersionNumber(void) {
    return SDK_VERSION_NUMBER;
}

}  // extern "C"
