/*
 * Pins the guidance texts by size and runs the language choice over tables, first on plain text
 * and then on request bodies. A failing row prints its input and does not stop the rows after it.
 */
#include "lemonade/adapter/guidance.h"

#include <gtest/gtest.h>

namespace lemonade {
namespace {

TEST(GuidanceTest, MessagesHaveTheirExactLengths) {
  struct Case {
    std::string_view lang;
    // Counted in UTF-8 bytes, not characters, so rewording a message usually means a new number
    // here. The "fr" row shares the English size because unknown tags get that text.
    std::size_t bytes;
  } cases[] = {{"ja", 402}, {"ko", 324}, {"zh-Hans", 261}, {"zh-Hant", 277}, {"en", 183},
               {"fr", 183}};
  for (const auto& c : cases) EXPECT_EQ(toolFreeGuidance(c.lang).size(), c.bytes) << c.lang;
  EXPECT_TRUE(toolFreeGuidance("en").starts_with("This needs tools or web access"));
  EXPECT_EQ(simplifiedMarkers().size(), 66u * 3);
  EXPECT_EQ(traditionalMarkers().size(), 66u * 3);
}

TEST(GuidanceTest, ChatLang) {
  struct Case {
    std::string_view text, lang;
  } cases[] = {
      {"今日の天気は？", "ja"},          // Han first, then kana decides
      {"カタカナ", "ja"},
      {"오늘 날씨", "ko"},
      {"时间", "zh-Hans"},
      {"時間", "zh-Hant"},
      {"天地", "zh-Hant"},               // Han without listed characters: a tie
      {"时間", "zh-Hant"},               // one each: a tie
      {"这个问题時", "zh-Hans"},
      {"What's the weather?", "en"},
      {"Привет", "en"},
      {"", "en"},
      {"漢字 then ひらがな", "ja"},
  };
  // For "这个问题時" the count is four simplified against one traditional, so the majority decides.
  for (const auto& c : cases) EXPECT_EQ(chatLang(c.text), c.lang) << c.text;
}

TEST(GuidanceTest, UserLangFromBody) {
  struct Case {
    std::string_view body, lang;
  } cases[] = {
      {R"({"messages":[{"role":"user","content":"오늘"},{"role":"assistant","content":"x"},{"role":"user","content":"时间"}]})",
       "zh-Hans"},
      {R"({"messages":[{"role":"user","content":[{"type":"text","text":"こんにちは"}]}]})", "ja"},
      {R"({"messages":[{"role":"system","content":"時間"}]})", "en"},
      {R"({"messages":[{"role":5}]})", "en"},
      {R"({"messages":"x"})", "en"},
      {"not json", "en"},
  };
  // The first row has a Korean and then a Chinese user message: the later one sets the answer.
  for (const auto& c : cases) EXPECT_EQ(userLangFromBody(c.body), c.lang) << c.body;
}

}  // namespace
}  // namespace lemonade
