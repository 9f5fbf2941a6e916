// JSON read as raw text, for tool-call arguments that must reach the agent
// exactly as the model wrote them (key order, spelling, numbers). A linear
// scanner: no recursion, bounded work per byte, safe on any input.
// Pure, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::rawjson {

// The end of the JSON value that starts at `pos` (leading white space
// allowed), or nullopt when no valid value starts there.
std::optional<std::size_t> SkipValue(std::string_view text, std::size_t pos);

// True when `text` is exactly one JSON value (white space around allowed).
bool Valid(std::string_view text);

struct Member {
  std::string key;       // decoded
  std::string_view raw;  // the value's text, untouched
};
// The members of `text` when it is exactly one JSON object, in order.
std::optional<std::vector<Member>> ObjectMembers(std::string_view text);

// The member named `key` as a typed decode reads it: the last one whose
// name matches exactly or in another letter case; nullptr when none.
const Member* FindMember(const std::vector<Member>& members, std::string_view key);

// Reads the string member `key` into `out`: absent or null leaves `out`
// as it is; false when the member holds another type.
bool ReadStringMember(const std::vector<Member>& members, std::string_view key, std::string& out);

// The elements of `text` when it is exactly one JSON array, in order.
std::optional<std::vector<std::string_view>> ArrayElements(std::string_view text);

// The content of a raw JSON string value, or nullopt when `raw` is not one.
std::optional<std::string> DecodeString(std::string_view raw);
// `text` as a JSON string literal, with <, > and & escaped like all our
// wire JSON.
std::string EncodeString(std::string_view text);
// `text` without insignificant white space, or nullopt when not valid JSON.
std::optional<std::string> Compact(std::string_view text);

// Valid JSON `raw` laid out with two-space indentation as if it stood at
// nesting `depth`: one member or element per line, empty containers kept
// as "{}" and "[]", values otherwise untouched except that "<", ">" and
// "&" inside strings are escaped like all our JSON. nullopt when invalid.
std::optional<std::string> Indent(std::string_view raw, int depth);

// An object of raw members written with two-space indentation, keys in
// the given order (callers sort them when the format wants it).
std::string IndentObject(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace base::rawjson
