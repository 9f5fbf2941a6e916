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

// How deep JSON from outside may nest. The program's own documents and
// the agent's requests (with their tool schemas) stay within a few dozen
// levels; writing a document back, and the rewriting steps, recurse once
// per level, so a bound keeps them far from the end of any thread's stack
// (Windows gives threads 1 MB) while no real document comes near it.
inline constexpr std::size_t kMaxJSONDepth = 256;
inline const Error ErrJSONTooDeep = Error::Fixed("json: nested deeper than 256 levels");

// Whether `text` opens more than `limit` arrays and objects inside one
// another (brackets inside strings do not count). A linear scan that
// needs no valid JSON.
bool JSONDeeperThan(std::string_view text, std::size_t limit = kMaxJSONDepth);

// The document in `text`, or a discarded value when it is no JSON or
// nests deeper than kMaxJSONDepth (Json::parse(text, nullptr, false)
// with the bound).
template <typename Json = nlohmann::json>
Json ParseJSONOrDiscarded(std::string_view text) {
  if (JSONDeeperThan(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

// Parses `text`; the error carries the parser's position and reason, or
// is ErrJSONTooDeep.
Result<nlohmann::json> ParseJSON(std::string_view text);
Result<nlohmann::ordered_json> ParseOrderedJSON(std::string_view text);

}  // namespace base
