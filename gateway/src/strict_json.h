// JSON for files that people write: a duplicate member is an error, and every
// error names its line and column.
#ifndef LANEGW_STRICT_JSON_H
#define LANEGW_STRICT_JSON_H

#include <nlohmann/json.hpp>
#include <string>

namespace lanegw {

/// Parses text into out; false with a readable error ("line 3, column 5: ...").
bool parseStrictJson(const std::string& text, nlohmann::json& out, std::string& error);

}  // namespace lanegw

#endif  // LANEGW_STRICT_JSON_H
