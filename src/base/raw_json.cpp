#include "base/raw_json.h"

#include <algorithm>
#include <array>
#include <bit>

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/json.h"
#include "base/strings.h"

namespace base::rawjson {
namespace {

std::size_t skipSpace(std::string_view s, std::size_t i) { return detail::SkipSpace(s, i); }

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes a string literal cannot hold as they are: the closing quote, the
// escape and the control characters.
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}();

// The first of those bytes at or after s[i] (s.size() when none), noting
// in `high` whether a byte of 0x80 or more came before it. A string's
// bytes are most of an answer's text, so they are looked at 16 at a time
// where the processor has SSE2.
std::size_t stringStop(std::string_view s, std::size_t i, bool& high) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));  // v <= 0x1F
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(hit));
    const auto highs = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (stops != 0) {
      const int at = std::countr_zero(stops);
      if ((highs & ((1u << at) - 1)) != 0) high = true;
      return i + static_cast<std::size_t>(at);
    }
    if (highs != 0) high = true;
  }
#endif
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kStringStops[c]) return i;
    if (c >= 0x80) high = true;
  }
  return s.size();
}

// End of the string literal starting at s[i] == '"', or npos. `plain`
// tells whether its inner bytes are its value (ASCII without escapes).
std::size_t skipString(std::string_view s, std::size_t i, bool& plain) {
  ++i;
  const std::size_t n = s.size();
  bool high = false, escaped = false;
  for (;;) {
    i = stringStop(s, i, high);
    if (i >= n) return std::string_view::npos;
    const char c = s[i];
    if (c == '"') {
      plain = !high && !escaped;
      return i + 1;
    }
    if (c != '\\') return std::string_view::npos;  // a control character
    if (i + 1 >= n) return std::string_view::npos;
    escaped = true;
    const char e = s[i + 1];
    if (e == 'u') {
      if (i + 6 > n) return std::string_view::npos;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        if (!isHex(s[k])) return std::string_view::npos;
      }
      i += 6;
      continue;
    }
    if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
      return std::string_view::npos;
    }
    i += 2;
  }
}

std::size_t skipString(std::string_view s, std::size_t i) {
  bool plain = false;
  return skipString(s, i, plain);
}

std::size_t skipDigits(std::string_view s, std::size_t i) {
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i;
}

// End of the number starting at s[i], or npos.
std::size_t skipNumber(std::string_view s, std::size_t i) {
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return std::string_view::npos;
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    i = skipDigits(s, i);
  } else {
    return std::string_view::npos;
  }
  if (i < s.size() && s[i] == '.') {
    const std::size_t j = skipDigits(s, i + 1);
    if (j == i + 1) return std::string_view::npos;
    i = j;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t j = skipDigits(s, i);
    if (j == i) return std::string_view::npos;
    i = j;
  }
  return i;
}

// End of a scalar (string, number, literal) starting at s[i], or npos.
std::size_t skipScalar(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::string_view::npos;
  auto literal = [&](std::string_view lit) {
    return s.substr(i, lit.size()) == lit ? i + lit.size() : std::string_view::npos;
  };
  switch (s[i]) {
    case '"': return skipString(s, i);
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default: return skipNumber(s, i);
  }
}

// Past a member's name, its colon and the blanks up to its value, starting
// at the name's opening quote; npos when that is not what follows.
std::size_t skipMemberName(std::string_view s, std::size_t i) {
  if (i >= s.size() || s[i] != '"') return std::string_view::npos;
  i = skipString(s, i);
  if (i == std::string_view::npos) return i;
  i = skipSpace(s, i);
  if (i >= s.size() || s[i] != ':') return std::string_view::npos;
  return skipSpace(s, i + 1);
}

// Where a container's split stands at `i`, just past an item or its
// opening bracket: at its closing bracket with nothing but blanks after it
// (kDone), at a comma with the next item after it (kMore, `i` moved there),
// or broken (kBad).
enum class Step { kMore, kDone, kBad };
Step afterItem(std::string_view text, std::size_t& i, char close) {
  const auto more = detail::NextItem(text, i, close);
  if (!more) return Step::kBad;
  if (*more) return Step::kMore;
  return skipSpace(text, i) == text.size() ? Step::kDone : Step::kBad;
}

}  // namespace

std::optional<std::size_t> SkipValue(std::string_view s, std::size_t pos) {
  std::size_t i = skipSpace(s, pos);
  if (i < s.size() && s[i] != '{' && s[i] != '[') {  // most values are scalars
    i = skipScalar(s, i);
    if (i == std::string_view::npos) return std::nullopt;
    return i;
  }
  // The open containers, innermost last: '{' or '['.
  std::string stack;
  for (;;) {
    // Here a value is expected.
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '{' || s[i] == '[') {
      const char open = s[i];
      stack.push_back(open);
      i = skipSpace(s, i + 1);
      const char close = open == '{' ? '}' : ']';
      if (i < s.size() && s[i] == close) {
        stack.pop_back();
        ++i;
      } else {
        if (open == '{') {
          i = skipMemberName(s, i);
          if (i == std::string_view::npos) return std::nullopt;
        }
        continue;  // the first element's value
      }
    } else {
      i = skipScalar(s, i);
      if (i == std::string_view::npos) return std::nullopt;
    }
    // A value ended; close containers or move to the next element.
    for (;;) {
      if (stack.empty()) return i;
      i = skipSpace(s, i);
      if (i >= s.size()) return std::nullopt;
      const char close = stack.back() == '{' ? '}' : ']';
      if (s[i] == close) {
        stack.pop_back();
        ++i;
        continue;
      }
      if (s[i] != ',') return std::nullopt;
      i = skipSpace(s, i + 1);
      if (stack.back() == '{') {
        i = skipMemberName(s, i);
        if (i == std::string_view::npos) return std::nullopt;
      }
      break;
    }
  }
}

bool Valid(std::string_view text) {
  const auto end = SkipValue(text, 0);
  return end && skipSpace(text, *end) == text.size();
}

namespace {

// Whether a literal's inner bytes are its value: plain ASCII without
// escapes (skipString has refused control characters already).
bool plainInner(std::string_view inner) {
  return std::ranges::none_of(inner, [](char c) { return c == '\\' || static_cast<unsigned char>(c) >= 0x80; });
}

// The value of a string literal that skipString has accepted whole.
std::optional<std::string> decodeLiteral(std::string_view literal) {
  // Most strings are plain: their bytes are their value.
  const std::string_view inner = literal.substr(1, literal.size() - 2);
  if (plainInner(inner)) return std::string(inner);
  const auto value = nlohmann::json::parse(literal, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

std::optional<Literal> ScanString(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  bool plain = false;
  const std::size_t end = skipString(text, pos, plain);
  if (end == std::string_view::npos) return std::nullopt;
  return Literal{end, text.substr(pos + 1, end - pos - 2), plain};
}

std::optional<std::string> LiteralValue(const Literal& literal) {
  if (literal.plain) return std::string(literal.inner);
  // The quotes around the inner bytes are the text's own.
  return decodeLiteral({literal.inner.data() - 1, literal.inner.size() + 2});
}

namespace detail {

std::optional<MemberName> ReadMemberName(std::string_view text, std::size_t pos, std::string& scratch) {
  const auto literal = ScanString(text, pos);
  if (!literal) return std::nullopt;
  const std::size_t colon = skipSpace(text, literal->end);
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;
  MemberName out{literal->inner, skipSpace(text, colon + 1), true};
  // Most names are plain: they are read where they stand.
  if (!literal->plain) {
    if (auto decoded = LiteralValue(*literal)) {
      scratch = std::move(*decoded);
      out.name = scratch;
    } else {
      out.decoded = false;
    }
  }
  return out;
}

}  // namespace detail

std::optional<std::string> DecodeString(std::string_view raw) {
  const std::size_t start = skipSpace(raw, 0);
  if (start >= raw.size() || raw[start] != '"') return std::nullopt;
  const std::size_t end = skipString(raw, start);
  if (end == std::string_view::npos || skipSpace(raw, end) != raw.size()) return std::nullopt;
  return decodeLiteral(raw.substr(start, end - start));
}

std::string EncodeString(std::string_view text) {
  return base::WireJSON(nlohmann::json(std::string(text)));
}

// One pass that checks the text while it splits it: each member's value
// is checked once, by the SkipValue that finds its end (a check of the
// whole first would scan every nested level once more per level).
std::optional<std::vector<Member>> ObjectMembers(std::string_view text) {
  std::size_t i = skipSpace(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  std::vector<Member> members;
  members.reserve(8);
  i = skipSpace(text, i + 1);
  if (i < text.size() && text[i] == '}') {
    return afterItem(text, i, '}') == Step::kDone ? std::optional(members) : std::nullopt;
  }
  for (;;) {
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    const std::size_t key_end = skipString(text, i);
    if (key_end == std::string_view::npos) return std::nullopt;
    auto key = decodeLiteral(text.substr(i, key_end - i));
    if (!key) return std::nullopt;  // undecodable key (bad UTF-8)
    const std::size_t colon = skipSpace(text, key_end);
    if (colon >= text.size() || text[colon] != ':') return std::nullopt;
    i = skipSpace(text, colon + 1);
    const auto value_end = SkipValue(text, i);
    if (!value_end) return std::nullopt;
    members.push_back({std::move(*key), text.substr(i, *value_end - i)});
    i = *value_end;
    const Step step = afterItem(text, i, '}');
    if (step != Step::kMore) return step == Step::kDone ? std::optional(std::move(members)) : std::nullopt;
  }
}

const Member* FindMember(const std::vector<Member>& members, std::string_view key) {
  const Member* found = nullptr;
  for (const auto& m : members) {
    if (base::EqualFoldASCII(m.key, key)) found = &m;
  }
  return found;
}

bool ReadStringMember(const std::vector<Member>& members, std::string_view key, std::string& out) {
  const Member* m = FindMember(members, key);
  if (m == nullptr || m->raw == "null") return true;
  auto s = DecodeString(m->raw);
  if (!s) return false;
  out = std::move(*s);
  return true;
}

// One pass, as ObjectMembers.
std::optional<std::vector<std::string_view>> ArrayElements(std::string_view text) {
  std::size_t i = skipSpace(text, 0);
  if (i >= text.size() || text[i] != '[') return std::nullopt;
  std::vector<std::string_view> elements;
  i = skipSpace(text, i + 1);
  if (i < text.size() && text[i] == ']') {
    return afterItem(text, i, ']') == Step::kDone ? std::optional(elements) : std::nullopt;
  }
  for (;;) {
    const auto end = SkipValue(text, i);
    if (!end) return std::nullopt;
    elements.push_back(text.substr(i, *end - i));
    i = *end;
    const Step step = afterItem(text, i, ']');
    if (step != Step::kMore) return step == Step::kDone ? std::optional(std::move(elements)) : std::nullopt;
  }
}

std::optional<std::string> Compact(std::string_view text) {
  if (!Valid(text)) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '"') {
      const std::size_t end = skipString(text, i);
      out.append(text.substr(i, end - i));
      i = end;
    } else {
      if (!detail::IsBlank(text[i])) out += text[i];
      ++i;
    }
  }
  return out;
}

std::optional<std::string> Indent(std::string_view raw, int depth) {
  if (!Valid(raw)) return std::nullopt;
  std::string out;
  out.reserve(raw.size() * 2);
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<std::size_t>(2 * d), ' ');
  };
  int level = depth;
  for (std::size_t i = skipSpace(raw, 0); i < raw.size();) {
    const char c = raw[i];
    if (detail::IsBlank(c)) {
      ++i;
      continue;
    }
    if (c == '"') {
      const std::size_t end = skipString(raw, i);
      for (char ch : raw.substr(i, end - i)) {
        if (ch == '<') {
          out += "\\u003c";
        } else if (ch == '>') {
          out += "\\u003e";
        } else if (ch == '&') {
          out += "\\u0026";
        } else {
          out += ch;
        }
      }
      i = end;
      continue;
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      const std::size_t next = skipSpace(raw, i + 1);
      if (raw[next] == close) {
        out += c;
        out += close;
        i = next + 1;
        continue;
      }
      out += c;
      newline(++level);
      i = next;
      continue;
    }
    if (c == '}' || c == ']') {
      newline(--level);
      out += c;
      ++i;
      continue;
    }
    if (c == ',') {
      out += ',';
      newline(level);
      ++i;
      continue;
    }
    if (c == ':') {
      out += ": ";
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string IndentObject(const std::vector<std::pair<std::string, std::string>>& members) {
  if (members.empty()) return "{}";
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    out += EncodeString(members[i].first);
    out += ": ";
    out += Indent(members[i].second, 1).value_or(members[i].second);
  }
  return out + "\n}";
}

}  // namespace base::rawjson
