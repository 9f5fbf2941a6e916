/*
 * Pins the exact bytes of the three JSON forms, then the parser's errors and the nesting bound.
 * The forms are checked against literal text and against a reference made from the library's own
 * dump, using one document full of awkward strings and numbers. The nesting table runs each text
 * through both the bare scan and ParseJSON, so the two must agree on what is too deep. The last
 * test covers ClipForLog from base/strings.h.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/strings.h"

namespace base {
namespace {

TEST(JsonTest, FileJSONKeepsOrderIndentsAndEscapes) {
  nlohmann::ordered_json doc;
  // zeta goes in before alpha, so a writer that sorted the keys would fail here.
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
  // Ascending byte order puts "B" (0x42) before "z" (0x7A), the reverse of the order given here.
  doc["a"] = {{"z", 1}, {"B", "line\u2028sep"}};
  doc["text"] = "caf\xC3\xA9";
  EXPECT_EQ(WireJSON(doc),
            R"({"a":{"B":"line\u2028sep","z":1},"b":"\u003ctool_call\u003e","text":"café"})");
}

TEST(JsonTest, InvalidUTF8IsReplacedNotFatal) {
  // 0xFF occurs nowhere in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD.
  nlohmann::json doc = std::string("x\xFFy");
  EXPECT_EQ(WireJSON(doc), "\"x\xEF\xBF\xBDy\"");
}

// The writer is ours, for speed; its bytes must stay the library's own
// (dump with invalid UTF-8 replaced, then the HTML-sensitive escapes), in
// each of the three forms, for every byte a string can hold.
TEST(JsonTest, WrittenBytesAreTheLibrarysDumpWithTheHTMLEscapes) {
  const auto library = [](const auto& value, int indent) {
    std::string text = value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    for (const auto& [from, to] : {std::pair{"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"},
                                   {"\u2028", "\\u2028"}, {"\u2029", "\\u2029"}}) {
      // Searching on from at + 1 is enough, since no replacement contains a character that is
      // still to be replaced.
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
        text.replace(at, std::string_view(from).size(), to);
      }
    }
    return text;
  };
  // Taken as a whole this string is not UTF-8, so the writer hands it to the library. The "valid
  // text" entry is what drives the writer's own escaping. NUL is left out here and has its own
  // entry, built with an explicit length because a plain literal would end at it.
  std::string everyByte;
  for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
  nlohmann::json doc = {
      {"every byte", everyByte},
      {"valid text", "tab\tquote\"back\\slash\u007f caf\u00e9 \u2028\u2029 \u2027 \xF0\x9F\x98\x80 <a&b>"},
      {"nul", std::string("a\0b", 3)},
      {"lone surrogate", "\xED\xA0\x80"},
      {"numbers", {0, -1, 18446744073709551615ULL, -9223372036854775807LL - 1, 0.7, 1e20, 1e-7, 3.0, -0.0}},
      {"nested", {{"empty object", nlohmann::json::object()}, {"empty array", nlohmann::json::array()},
                  {"deep", {{{"a", {nullptr, true, false}}}}}}},
      {"k<e>y\xFF", "v"},
  };
  // JSON has no NaN; the library writes null for it, and the writer must do the same.
  doc["not a number"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(WireJSON(doc), library(doc, -1));
  EXPECT_EQ(SortedFileJSON(doc), library(doc, 2));
  // The dump has already turned invalid bytes into U+FFFD, so every string in this copy is valid
  // and takes the writer's own path, the control characters included.
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(doc.dump(-1, ' ', false,
                                                                                nlohmann::json::error_handler_t::replace));
  EXPECT_EQ(FileJSON(ordered), library(ordered, 2));
  EXPECT_EQ(WireJSON("x"), "\"x\"");
  EXPECT_EQ(WireJSON(nlohmann::json::array()), "[]");
}

TEST(JsonTest, ParseErrorsAreValues) {
  EXPECT_TRUE(ParseJSON(R"({"a":1})"));
  // The text ends where a value is due; the library's exception must come back as an error value.
  auto bad = ParseJSON("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("parse error"), std::string::npos);
}

// Brackets count only outside strings; the bound is on how deep they
// open, not how many there are.
TEST(JsonTest, NestingPastTheBoundIsFoundAndRefused) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // This opens 10,002 brackets but never more than three inside one another, so a scan that merely
  // counted them would wrongly refuse it.
  std::string wide = "[[]";
  for (int i = 0; i < 5000; ++i) wide += ",[[]]";
  wide += "]";
  // Arrays and objects share one depth count: after 200 '[' the 57th '{' reaches level 257 and is
  // refused.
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
      // Some of these texts are also malformed, yet the error is the depth one, because the scan
      // runs before the parser.
      EXPECT_TRUE(parsed.error().Is(ErrJSONTooDeep));
      EXPECT_TRUE(ParseJSONOrDiscarded(c.text).is_discarded());
    }
  }
  // The loop looks at the parse result of deep texts only; this shows that exactly 256 levels are
  // accepted.
  EXPECT_TRUE(ParseJSON(nested(kMaxJSONDepth)));
}

TEST(StringsTest, ClipForLogCutsLongTextWhereNoCharacterIsSplit) {
  EXPECT_EQ(ClipForLog("short"), "short");
  EXPECT_EQ(ClipForLog(std::string(200, 'a')), std::string(200, 'a'));
  // The ellipsis comes on top of the 200 bytes kept.
  EXPECT_EQ(ClipForLog(std::string(1 << 20, 'a')), std::string(200, 'a') + "…");
  // "é" is two bytes: a cut through it backs off to its start.
  EXPECT_EQ(ClipForLog("abé", 3), "ab…");
  // The text is exactly four bytes long, so nothing is cut.
  EXPECT_EQ(ClipForLog("abé", 4), "abé");
}

}  // namespace
}  // namespace base
