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

}  // namespace
}  // namespace base
