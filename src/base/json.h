// The two ways the program writes JSON, kept in one place:
//  - file JSON: two-space indent, keys in the order the record fixes
//    (build it as ordered_json), no trailing newline;
//  - wire JSON: compact, keys in ascending byte order (build it as json);
//  - sorted file JSON: two-space indent, keys in ascending byte order, for
//    other programs' files that expect that form.
// Both write "<", ">", "&" and U+2028/U+2029 inside strings as \u escapes,
// and replace invalid UTF-8 instead of failing. Pure, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace base {

std::string FileJSON(const nlohmann::ordered_json& value);
std::string WireJSON(const nlohmann::json& value);
std::string SortedFileJSON(const nlohmann::json& value);

// Parses `text`; the error carries the parser's position and reason.
Result<nlohmann::json> ParseJSON(std::string_view text);
Result<nlohmann::ordered_json> ParseOrderedJSON(std::string_view text);

}  // namespace base
