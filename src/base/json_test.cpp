#include "base/json.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace base {
namespace {

TEST(JsonTest, FileJSONKeepsOrderIndentsAndEscapes) {
  nlohmann::ordered_json doc;
  doc["zeta"] = "a<b>&c";
  doc["alpha"] = nlohmann::ordered_json::array({1, true});
  doc["empty"] = nlohmann::ordered_json::array();
  doc["none"] = nullptr;
  EXPECT_EQ(FileJSON(doc),
            "{\n"
            "  \"zeta\": \"a\\u003cb\\u003e\\u0026c\",\n"
            "  \"alpha\": [\n"
            "    1,\n"
            "    true\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": null\n"
            "}");
}

TEST(JsonTest, WireJSONIsCompactSortedAndEscaped) {
  nlohmann::json doc;
  doc["b"] = "<tool_call>";
  doc["a"] = {{"z", 1}, {"B", "line\u2028sep"}};
  doc["text"] = "caf\xC3\xA9";
  EXPECT_EQ(WireJSON(doc),
            R"({"a":{"B":"line\u2028sep","z":1},"b":"\u003ctool_call\u003e","text":"café"})");
}

TEST(JsonTest, InvalidUTF8IsReplacedNotFatal) {
  nlohmann::json doc = std::string("x\xFFy");
  EXPECT_EQ(WireJSON(doc), "\"x\xEF\xBF\xBDy\"");
}

TEST(JsonTest, ParseErrorsAreValues) {
  EXPECT_TRUE(ParseJSON(R"({"a":1})"));
  auto bad = ParseJSON("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("parse error"), std::string::npos);
}

// Brackets count only outside strings; the bound is on how deep they
// open, not how many there are.
TEST(JsonTest, NestingPastTheBoundIsFoundAndRefused) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  std::string wide = "[[]";
  for (int i = 0; i < 5000; ++i) wide += ",[[]]";
  wide += "]";
  const struct {
    const char* name;
    std::string text;
    bool deep;
  } cases[] = {
      {"at the bound", nested(kMaxJSONDepth), false},
      {"one past", nested(kMaxJSONDepth + 1), true},
      {"a million", nested(1000000), true},
      {"objects and arrays", std::string(200, '[') + std::string(100, '{') + "}", true},
      {"wide, not deep", wide, false},
      {"brackets in strings", "[\"" + std::string(1000, '[') + "\"]", false},
      {"an escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", false},
      {"unclosed", std::string(300, '{'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JSONDeeperThan(c.text), c.deep);
    auto parsed = ParseJSON(c.text);
    if (c.deep) {
      ASSERT_FALSE(parsed);
      EXPECT_TRUE(parsed.error().Is(ErrJSONTooDeep));
      EXPECT_TRUE(ParseJSONOrDiscarded(c.text).is_discarded());
    }
  }
  EXPECT_TRUE(ParseJSON(nested(kMaxJSONDepth)));
}

TEST(StringsTest, ClipForLogCutsLongTextWhereNoCharacterIsSplit) {
  EXPECT_EQ(ClipForLog("short"), "short");
  EXPECT_EQ(ClipForLog(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(ClipForLog(std::string(1 << 20, 'a')), std::string(200, 'a') + "…");
  // "é" is two bytes: a cut through it backs off to its start.
  EXPECT_EQ(ClipForLog("abé", 3), "ab…");
  EXPECT_EQ(ClipForLog("abé", 4), "abé");
}

}  // namespace
}  // namespace base
