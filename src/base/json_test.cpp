#include "base/json.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace base
