// Reading a generic JSON body the way the agent's peers read it: a body is
// usable only when it is a JSON object; typed reads match member names
// exactly first and then regardless of letter case. Pure, thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lemonade {

using Json = nlohmann::json;

// The body as a JSON object, or nullopt (empty, not JSON, not an object).
std::optional<Json> ParseObject(std::string_view body);

// The member `key` of `obj` for a typed read (exact name preferred, then
// any letter case); nullptr when absent.
const Json* FindMemberFold(const Json& obj, std::string_view key);

// The string at obj[key], or "" when absent or not a string.
std::string StringMember(const Json& obj, std::string_view key);

}  // namespace lemonade
