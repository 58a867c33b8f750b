// The SDK's exported C functions in one table for the C++ tools (lanectl and
// lanegw): each function's name, its parameters with their names and kinds as
// the public header declares them, what it returns, and a call that takes the
// arguments as values. The names of the result codes are here too. A new export
// is added here once; a test compares the table with the header.
#ifndef TOOLS_COMMON_SDK_FUNCTIONS_H
#define TOOLS_COMMON_SDK_FUNCTIONS_H

#include <string>
#include <vector>

namespace common {

/// What a parameter carries.
enum class ParamKind {
    device,    // const char*: a device id text
    mac,       // const char*: a MAC address text
    text,      // const char*: a text
    json,      // const char*: a JSON text
    integer,   // int (or unsigned int)
    timeout,   // int: seconds to wait for the device's answer
    flag,      // bool
    buffer,    // char**: a buffer the SDK allocates; DataFree releases it
    length,    // int*: the length of that buffer
    callback,  // a function pointer
    pointer,   // void*: the application's pointer
};

struct SdkParam {
    const char* name;  // as in the header
    ParamKind kind;
    bool nullable = false;  // a null text is a documented choice ("leaves it out")
};

enum class Returns { code, text, nothing, pointer };

/// One argument: a text (null allowed) or an integer (flags: 0 or 1).
struct SdkValue {
    const char* text = nullptr;
    long long integer = 0;
};

/// What a call returned. The caller owns buffer and releases it with DataFree.
struct SdkResult {
    int code = 0;
    char* buffer = nullptr;
    int length = 0;
    const char* text = nullptr;  // Returns::text: a static text of the library
};

struct SdkFunction {
    const char* name;
    std::vector<SdkParam> params;
    Returns returns;
    /// Calls the function with values[i] for params[i] (buffer and length
    /// parameters take no value: the result carries them). Null for the
    /// functions that take callbacks or pointers, which each tool calls itself.
    SdkResult (*call)(const SdkValue* values);
};

/// Every exported function, in the header's order.
const std::vector<SdkFunction>& sdkFunctions();
/// Null when no function has this name.
const SdkFunction* findSdkFunction(const std::string& name);

struct ResultCode {
    int code;
    const char* name;  // "SDK_OK", "SDK_ERR_TIMEOUT", ...
};

/// Every return code with its name, in ascending order; the meanings come from
/// the library (SDK_ErrorText).
const std::vector<ResultCode>& resultCodes();
/// The name of a return code; "SDK_UNKNOWN_CODE" for anything else.
const char* resultName(int code);

}  // namespace common

#endif  // TOOLS_COMMON_SDK_FUNCTIONS_H
