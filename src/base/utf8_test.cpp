#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// Well-formed text at every offset from the eight-byte steps, and each
// way a sequence can be malformed, also where it straddles a step.
TEST(Utf8Test, ValidUTF8AcceptsTextAndRefusesEachMalformedSequence) {
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ascii", "hello, world and more than eight bytes", true},
      {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"stray continuation", "abcdefgh\x80", false},
      {"truncated at the end", "abcdefg\xE2\x82", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"invalid lead byte", "\xFF", false},
      {"bad continuation", "\xE2\x28\xA1", false},
  };
  for (const auto& c : cases) {
    for (std::size_t pad = 0; pad < 9; ++pad) {
      SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(pad) + " bytes");
      EXPECT_EQ(ValidUTF8(std::string(pad, 'x') + c.text + "tail"), c.valid);
    }
  }
}

// Blanks of any script go at both ends, whatever the first and last bytes
// are; text between them stays as it is.
TEST(Utf8Test, TrimSpaceTakesUnicodeBlanksFromBothEnds) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"plain", "plain"},
      {"a b", "a b"},
      {" \t a b \r\n", "a b"},
      {"\u00a0x\u3000", "x"},
      {"x\u2003", "x"},
      {"\u2028\u2029", ""},
      {"\u00e9t\u00e9", "\u00e9t\u00e9"},
      {"\xff x", "\xff x"},  // a byte that is no UTF-8 is kept
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace base
