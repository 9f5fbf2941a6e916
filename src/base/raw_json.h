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

// Single-pass reading, for readers that descend into some members and
// skip the rest: each byte is scanned once, however deep it sits.
// `visit(name, pos)` gets each member's decoded name and the position of
// its value, and returns the end of that value (SkipValue's answer for a
// value it does not read), or nullopt when no valid value starts there.
// The answer is the end of the object at `pos` (blanks before it allowed),
// or nullopt when no valid object starts there. `names_decoded` is false
// when a name holds bytes that are not UTF-8 (such a name is visited as
// it is written): a typed decode refuses that object, though the JSON
// around it stands.
struct Walked {
  std::size_t end;
  bool names_decoded;
};
template <class Visit>
std::optional<Walked> WalkObject(std::string_view text, std::size_t pos, Visit&& visit);
// The same over an array: `visit(pos)` for each element.
template <class Visit>
std::optional<std::size_t> WalkArray(std::string_view text, std::size_t pos, Visit&& visit);
// The string literal at `pos`: where it ends and the bytes between its
// quotes, which are its value when `plain` (ASCII without escapes);
// nullopt when no valid literal starts there.
struct Literal {
  std::size_t end;
  std::string_view inner;
  bool plain;
};
std::optional<Literal> ScanString(std::string_view text, std::size_t pos);
// The value of a scanned literal; nullopt when its bytes are not UTF-8.
std::optional<std::string> LiteralValue(const Literal& literal);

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

namespace detail {
// The walkers' steps, shared with raw_json.cpp; the small ones are here to
// be inlined into each walk.
// JSON's insignificant white space.
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline std::size_t SkipSpace(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  return pos;
}
// The member name at `pos` and the position of its value (past the colon
// and blanks); `scratch` holds the name when it had to be decoded.
struct MemberName {
  std::string_view name;
  std::size_t value_pos;
  bool decoded;
};
std::optional<MemberName> ReadMemberName(std::string_view text, std::size_t pos, std::string& scratch);
// Past an item of a container closed by `close`: true with `pos` at the
// next item, false with `pos` past the close, nullopt when broken.
inline std::optional<bool> NextItem(std::string_view text, std::size_t& pos, char close) {
  pos = SkipSpace(text, pos);
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == close) {
    ++pos;
    return false;
  }
  if (text[pos] != ',') return std::nullopt;
  pos = SkipSpace(text, pos + 1);
  return true;
}
// Past the opening bracket `open` at `pos` and its blanks: true when the
// container holds an item there, false when it closes at once (`pos`
// past it), nullopt when `open` does not start there.
inline std::optional<bool> Open(std::string_view text, std::size_t& pos, char open) {
  pos = SkipSpace(text, pos);
  if (pos >= text.size() || text[pos] != open) return std::nullopt;
  pos = SkipSpace(text, pos + 1);
  if (pos < text.size() && text[pos] == (open == '{' ? '}' : ']')) {
    ++pos;
    return false;
  }
  return true;
}
}  // namespace detail

template <class Visit>
std::optional<Walked> WalkObject(std::string_view text, std::size_t pos, Visit&& visit) {
  auto more = detail::Open(text, pos, '{');
  if (!more) return std::nullopt;
  bool decoded = true;
  std::string scratch;
  while (*more) {
    auto name = detail::ReadMemberName(text, pos, scratch);
    if (!name) return std::nullopt;
    decoded = decoded && name->decoded;
    const std::optional<std::size_t> end = visit(name->name, name->value_pos);
    if (!end) return std::nullopt;
    pos = *end;
    more = detail::NextItem(text, pos, '}');
    if (!more) return std::nullopt;
  }
  return Walked{pos, decoded};
}

template <class Visit>
std::optional<std::size_t> WalkArray(std::string_view text, std::size_t pos, Visit&& visit) {
  auto more = detail::Open(text, pos, '[');
  if (!more) return std::nullopt;
  while (*more) {
    const std::optional<std::size_t> end = visit(pos);
    if (!end) return std::nullopt;
    pos = *end;
    more = detail::NextItem(text, pos, ']');
    if (!more) return std::nullopt;
  }
  return pos;
}

}  // namespace base::rawjson
