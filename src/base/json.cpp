#include "base/json.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdio>

#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base {
namespace {

// The characters escaped here only ever occur inside string literals of
// serialised JSON, so a pass over the whole text is exact. The runs between
// them are copied whole: most of a body has none.
std::string escapeHTMLSensitive(std::string text) {
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> special{};
    for (unsigned char c : {'<', '>', '&', '\xE2'}) special[c] = true;
    return special;
  }();
  const auto next = [&](std::size_t from) {
    while (from < text.size() && !kSpecial[static_cast<unsigned char>(text[from])]) ++from;
    return from;
  };
  std::size_t at = next(0);
  if (at == text.size()) return text;
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t from = 0;
  for (; at < text.size(); at = next(from)) {
    out.append(text, from, at - from);
    from = at + 1;
    switch (text[at]) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:  // U+2028 and U+2029 (E2 80 A8/A9); any other E2 sequence stays
        if (at + 2 < text.size() && text[at + 1] == '\x80' && (text[at + 2] == '\xA8' || text[at + 2] == '\xA9')) {
          out += text[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          from = at + 3;
        } else {
          out += '\xE2';
        }
    }
  }
  out.append(text, from);
  return out;
}

// The index of the first byte of `s` from `from` on that a JSON string
// cannot hold as it is (a control character, '"', '\\'), that an HTML
// page must not see ('<', '>', '&'), or that may start U+2028/U+2029
// (0xE2); s.size() when there is none. Sixteen bytes at a time where the
// processor has SSE2: most of a body needs no escape.
std::size_t nextToEscape(std::string_view s, std::size_t from) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), lt = _mm_set1_epi8('<'),
                gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&'), e2 = _mm_set1_epi8('\xE2'),
                control = _mm_set1_epi8(0x1F);
  for (; from + 16 <= s.size(); from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + from));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, e2)));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));  // v <= 0x1F
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) return from + static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  for (; from < s.size(); ++from) {
    const auto c = static_cast<unsigned char>(s[from]);
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == 0xE2) return from;
  }
  return from;
}

// Writes JSON as nlohmann's dump(indent, ' ', false, replace) followed by
// escapeHTMLSensitive would, in one pass: the agent's requests are tens of
// kilobytes of text on every turn, and the library's writer decodes each
// code point on the way. What is rare (numbers with a fraction, strings
// that are not UTF-8) goes through the library, so the bytes stay its own.
template <typename Json>
class Writer {
 public:
  explicit Writer(int indent) : indent_(indent) {}

  std::string Take(const Json& value) {
    write(value, 0);
    return std::move(out_);
  }

 private:
  void write(const Json& value, int depth) {
    switch (value.type()) {
      case nlohmann::json::value_t::object:
        container(value, depth, '{', '}', [&](auto it) {
          string(it.key());
          out_ += indent_ < 0 ? ":" : ": ";
          write(it.value(), depth + 1);
        });
        return;
      case nlohmann::json::value_t::array:
        container(value, depth, '[', ']', [&](auto it) { write(*it, depth + 1); });
        return;
      case nlohmann::json::value_t::string:
        string(value.template get_ref<const typename Json::string_t&>());
        return;
      case nlohmann::json::value_t::boolean:
        out_ += value.template get<bool>() ? "true" : "false";
        return;
      case nlohmann::json::value_t::null:
        out_ += "null";
        return;
      case nlohmann::json::value_t::number_integer:
        integer(value.template get<std::int64_t>());
        return;
      case nlohmann::json::value_t::number_unsigned:
        integer(value.template get<std::uint64_t>());
        return;
      default:  // numbers with a fraction, binary, discarded
        out_ += escapeHTMLSensitive(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return;
    }
  }

  template <typename Each>
  void container(const Json& value, int depth, char open, char close, Each each) {
    out_ += open;
    if (value.empty()) {
      out_ += close;
      return;
    }
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out_ += ',';
      first = false;
      newline(depth + 1);
      each(it);
    }
    newline(depth);
    out_ += close;
  }

  void newline(int depth) {
    if (indent_ < 0) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth * indent_), ' ');
  }

  template <typename Int>
  void integer(Int n) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out_.append(buf, end);
  }

  void string(const std::string& s) {
    if (!ValidUTF8(s)) {
      out_ += escapeHTMLSensitive(Json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      return;
    }
    out_ += '"';
    std::size_t from = 0;
    for (std::size_t at = nextToEscape(s, 0); at < s.size(); at = nextToEscape(s, at + 1)) {
      const auto c = static_cast<unsigned char>(s[at]);
      std::string_view escape;
      char hex[7];
      switch (c) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\b': escape = "\\b"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\f': escape = "\\f"; break;
        case '\r': escape = "\\r"; break;
        case '<': escape = "\\u003c"; break;
        case '>': escape = "\\u003e"; break;
        case '&': escape = "\\u0026"; break;
        case 0xE2:  // U+2028 and U+2029 (E2 80 A8/A9); any other E2 sequence stays
          if (at + 2 < s.size() && s[at + 1] == '\x80' && (s[at + 2] == '\xA8' || s[at + 2] == '\xA9')) {
            out_.append(s, from, at - from);
            out_ += s[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            from = at + 3;
            at += 2;
          }
          continue;
        default:
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          escape = std::string_view(hex, 6);
      }
      out_.append(s, from, at - from);
      out_ += escape;
      from = at + 1;
    }
    out_.append(s, from);
    out_ += '"';
  }

  int indent_;  // -1: compact
  std::string out_;
};

template <typename Json>
Result<Json> parse(std::string_view text) {
  if (JSONDeeperThan(text)) return std::unexpected(ErrJSONTooDeep);
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

bool JSONDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

std::string FileJSON(const nlohmann::ordered_json& value) { return Writer<nlohmann::ordered_json>(2).Take(value); }

std::string WireJSON(const nlohmann::json& value) { return Writer<nlohmann::json>(-1).Take(value); }

std::string SortedFileJSON(const nlohmann::json& value) { return Writer<nlohmann::json>(2).Take(value); }

Result<nlohmann::json> ParseJSON(std::string_view text) {
  return parse<nlohmann::json>(text);
}

Result<nlohmann::ordered_json> ParseOrderedJSON(std::string_view text) {
  return parse<nlohmann::ordered_json>(text);
}

}  // namespace base
