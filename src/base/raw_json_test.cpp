#include "base/raw_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base::rawjson {
namespace {

TEST(RawJsonTest, ValidityTable) {
  struct Case {
    std::string_view text;
    bool valid;
  } cases[] = {
      {R"({"a":[1,2.5e-3,true,null,{"b":"\u00e9\n"}]})", true},
      {" [ ] ", true},
      {"{}", true},
      {"-0", true},
      {R"({"a":1,})", false},
      {R"({"a" 1})", false},
      {"[1 2]", false},
      {"01", false},
      {"1.", false},
      {R"("bad \x")", false},
      {"\"tab\there\"", false},
      {"{\"a\":1}}", false},
      {std::string_view("[[[[[[[[[[", 10), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Valid(c.text), c.valid) << c.text;
}

// A literal's bytes are looked at in blocks: whatever the one special byte
// is and wherever it falls (inside a block, at its edge, in the tail), the
// literal ends, is refused or is plain exactly as byte by byte.
TEST(RawJsonTest, ScanStringFindsTheSpecialByteWhereverItFalls) {
  struct Kind {
    std::string_view bytes;
    bool valid;
    bool plain;
  } kinds[] = {
      {"", true, true},            // no special byte: the closing quote only
      {"\\n", true, false},        // an escape
      {"\\u00e9", true, false},    // a \u escape
      {"\xc3\xa9", true, false},   // UTF-8 above ASCII
      {"\x7f", true, true},         // DEL is text
      {"\x1f", false, false},       // a control character
      {"\t", false, false},
      {"\\q", false, false},       // an unknown escape
  };
  for (const Kind& kind : kinds) {
    for (std::size_t at = 0; at < 40; ++at) {
      for (std::size_t after : {0u, 1u, 20u}) {
        const std::string text = "\"" + std::string(at, 'a') + std::string(kind.bytes) + std::string(after, 'b') +
                                 "\"" + std::string(20, ' ');
        const auto literal = ScanString(text, 0);
        SCOPED_TRACE(testing::Message() << "bytes " << testing::PrintToString(std::string(kind.bytes)) << " at "
                                        << at << ", " << after << " after");
        ASSERT_EQ(literal.has_value(), kind.valid);
        if (!literal) continue;
        EXPECT_EQ(literal->end, at + kind.bytes.size() + after + 2);
        EXPECT_EQ(literal->plain, kind.plain);
        EXPECT_EQ(Valid(text), true);
      }
    }
  }
  // An unclosed literal is refused wherever the text ends.
  for (std::size_t n = 0; n < 40; ++n) EXPECT_FALSE(ScanString("\"" + std::string(n, 'a'), 0)) << n;
}

TEST(RawJsonTest, MembersKeepRawValues) {
  auto members = ObjectMembers(R"( {"z": {"b":1, "a":2}, "n" : 1.50, "s":"x\"y"} )");
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].key, "z");
  EXPECT_EQ((*members)[0].raw, R"({"b":1, "a":2})");
  EXPECT_EQ((*members)[1].raw, "1.50");
  EXPECT_EQ((*members)[2].raw, R"("x\"y")");
  EXPECT_FALSE(ObjectMembers("[1]"));
  EXPECT_TRUE(ObjectMembers("{}")->empty());
}

// Splitting checks as it goes; it must accept exactly what a check of the
// whole text first accepts, whatever the damage and wherever it sits.
TEST(RawJsonTest, SplittingAcceptsExactlyTheValidTexts) {
  const std::string object = R"( {"a":[1,{"b":"x\u00e9"}],"c" : {"d":[]}, "e":"\"}" } )";
  const std::string array = R"( [1, {"a":[2,3]}, "s,]", [] ] )";
  for (const std::string& whole : {object, array}) {
    std::vector<std::string> texts;
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) texts.push_back(whole.substr(0, cut));
    for (std::size_t at = 0; at < whole.size(); ++at) {
      for (char c : {',', '}', ']', '"', ':', 'x', ' '}) {
        std::string damaged = whole;
        damaged[at] = c;
        texts.push_back(damaged);
        texts.push_back(whole.substr(0, at) + c + whole.substr(at));
      }
    }
    for (const std::string& t : texts) {
      const std::size_t first = t.find_first_not_of(" ");
      const bool valid = Valid(t);
      EXPECT_EQ(ObjectMembers(t).has_value(), valid && first != std::string::npos && t[first] == '{') << t;
      EXPECT_EQ(ArrayElements(t).has_value(), valid && first != std::string::npos && t[first] == '[') << t;
    }
  }
}

TEST(RawJsonTest, CompactAndStrings) {
  EXPECT_EQ(Compact(" { \"a b\" : [ 1 , 2 ] } "), R"({"a b":[1,2]})");
  EXPECT_FALSE(Compact("{oops}"));
  EXPECT_EQ(DecodeString(R"("a\nb\u00e9")"), "a\nb\xC3\xA9");
  EXPECT_FALSE(DecodeString("5"));
  EXPECT_EQ(EncodeString("<a & \"b\">"), R"("\u003ca \u0026 \"b\"\u003e")");
}

}  // namespace
}  // namespace base::rawjson
