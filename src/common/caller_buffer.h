// Buffers the SDK hands to the application, which releases them with DataFree.
#ifndef VIVAVEVADAZID_COMMON_CALLER_BUFFER_H
#define VIVAVEVADAZID_COMMON_CALLER_BUFFER_H

#include <string_view>

/// The text in a new array of char: its bytes and a zero byte.
char* copyForCaller(std::string_view text);

/// Releases a buffer of copyForCaller and clears the caller's pointer; a null
/// address or a null pointer does nothing.
void releaseCallerBuffer(char** buffer);

#endif  // VIVAVEVADAZID_COMMON_CALLER_BUFFER_H
