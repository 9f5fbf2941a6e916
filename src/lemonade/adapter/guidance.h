// What the tool-free guard says, and how it picks the user's language:
// the five guidance messages, and the 66 characters that tell simplified
// from traditional Chinese (the same place in both strings holds the two
// forms of one character). Constant data; any thread may read it.
#pragma once

#include <string>
#include <string_view>

namespace lemonade {

// The guidance for "ja", "ko", "zh-Hans", "zh-Hant"; English otherwise.
std::string_view toolFreeGuidance(std::string_view lang);

std::string_view simplifiedMarkers();
std::string_view traditionalMarkers();

// "ja", "ko", "zh-Hans", "zh-Hant" or "en" for a text.
std::string chatLang(std::string_view text);
// The language of the last user message of a chat request; "en" when the
// body has none or does not decode.
std::string userLangFromBody(std::string_view body);

}  // namespace lemonade
