/*
 * Picks a language from the scripts of a text's code points, and finds the text to judge in a chat
 * request. Kana or Hangul settle the answer on sight, while Han characters are tallied against the
 * two marker strings and decided at the end. The request is read as raw JSON slices, and the last
 * user content goes to the same choice.
 */
#include <optional>

#include "base/utf8.h"
#include "lemonade/adapter/guidance.h"
#include "base/raw_json.h"
#include "lemonade/adapter/unicode_script.h"

namespace lemonade {
namespace {

// Whether code point `c` is one of the characters of `set`.
bool inSet(std::string_view set, char32_t c) {
  // Steps by whole code points, so a match cannot begin inside a character.
  for (std::size_t i = 0; i < set.size();) {
    const base::Rune r = base::DecodeRune(set, i);
    if (r.code_point == c) return true;
    i += r.length;
  }
  return false;
}

}  // namespace

std::string chatLang(std::string_view text) {
  bool han = false;
  int simplified = 0;
  int traditional = 0;
  for (std::size_t i = 0; i < text.size();) {
    const base::Rune r = base::DecodeRune(text, i);
    i += r.length;
    switch (ScriptOf(r.code_point)) {
      case Script::kHiragana:
      case Script::kKatakana:
        return "ja";
      case Script::kHangul:
        return "ko";
      case Script::kHan:
        han = true;
        if (inSet(simplifiedMarkers(), r.code_point)) {
          ++simplified;
        } else if (inSet(traditionalMarkers(), r.code_point)) {
          ++traditional;
        }
        break;
      case Script::kOther:
        break;
    }
  }
  if (!han) return "en";
  // A tie goes to traditional: "天地" scores 0 to 0.
  return simplified > traditional ? "zh-Hans" : "zh-Hant";
}

std::string userLangFromBody(std::string_view body) {
  auto doc = base::rawjson::ObjectMembers(body);
  if (!doc) return "en";
  const auto* messages = base::rawjson::FindMember(*doc, "messages");
  if (messages == nullptr || messages->raw == "null") return "en";
  auto list = base::rawjson::ArrayElements(messages->raw);
  if (!list) return "en";
  std::optional<std::string_view> last_user;
  for (std::string_view raw : *list) {
    if (raw == "null") continue;
    auto msg = base::rawjson::ObjectMembers(raw);
    // A malformed element gives up on the whole body, even after a user message was found.
    if (!msg) return "en";
    std::string role;
    if (!base::rawjson::ReadStringMember(*msg, "role", role)) return "en";
    if (role != "user") continue;
    const auto* content = base::rawjson::FindMember(*msg, "content");
    // Missing content still replaces an earlier user message's text.
    last_user = content == nullptr ? std::string_view() : content->raw;
  }
  if (!last_user) return "en";
  if (auto text = base::rawjson::DecodeString(*last_user)) return chatLang(*text);
  // Content that is no string, such as a list of parts, is judged by its raw JSON.
  return chatLang(*last_user);
}

}  // namespace lemonade
