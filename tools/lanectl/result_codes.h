// Names of the SDK's return codes as the public header defines them; their
// meanings come from the library (SDK_ErrorText).
#ifndef LANECTL_RESULT_CODES_H
#define LANECTL_RESULT_CODES_H

#include <utility>
#include <vector>

namespace lanectl {

/// "SDK_OK", "SDK_ERR_TIMEOUT", ...; "SDK_UNKNOWN_CODE" for anything else.
const char* resultName(int code);

/// Every code with its name, in ascending order.
const std::vector<std::pair<int, const char*>>& resultTable();

}  // namespace lanectl

#endif  // LANECTL_RESULT_CODES_H
