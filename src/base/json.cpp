#include "base/json.h"

#include <array>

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

std::string FileJSON(const nlohmann::ordered_json& value) {
  return escapeHTMLSensitive(
      value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string WireJSON(const nlohmann::json& value) {
  return escapeHTMLSensitive(
      value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string SortedFileJSON(const nlohmann::json& value) {
  return escapeHTMLSensitive(
      value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<nlohmann::json> ParseJSON(std::string_view text) {
  return parse<nlohmann::json>(text);
}

Result<nlohmann::ordered_json> ParseOrderedJSON(std::string_view text) {
  return parse<nlohmann::ordered_json>(text);
}

}  // namespace base
