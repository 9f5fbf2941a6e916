// Parsing a request or event body into the JSON document type the adapter
// works on, with RapidJSON's reader (several times faster than the
// document type's own parser on the agent's large requests). A text the
// fast reader does not take, or takes where the document type's parser
// would not (a lone UTF-16 surrogate escape), goes to the document type's
// own parser, so both agree on what is JSON. Pure, thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lemonade {

// The document, or nullopt when `text` is no JSON (as Json::parse decides).
std::optional<nlohmann::json> ParseJSONFast(std::string_view text);

}  // namespace lemonade
