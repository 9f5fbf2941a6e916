/*
 * Parses a body into an object and looks up members without changing the document. Pointers handed
 * out point into that document and must not outlive it.
 */
#include "lemonade/adapter/json_access.h"

#include "base/strings.h"
#include "lemonade/adapter/fast_parse.h"

namespace lemonade {

std::optional<Json> ParseObject(std::string_view body) {
  if (body.empty()) return std::nullopt;
  auto doc = ParseJSONFast(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

const Json* FindMemberFold(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  // With both "Model" and "model" present, this finds the exact one before the folded scan could
  // meet the other.
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (base::EqualFoldASCII(it.key(), key)) return &*it;
  }
  return nullptr;
}

std::string StringMember(const Json& obj, std::string_view key) {
  // On a value that is no object, find gives end(), hence "".
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace lemonade
