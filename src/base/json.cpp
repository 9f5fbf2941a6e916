#include "base/json.h"

namespace base {
namespace {

// The characters escaped here only ever occur inside string literals of
// serialised JSON, so a pass over the whole text is exact.
std::string escapeHTMLSensitive(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

template <typename Json>
Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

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
