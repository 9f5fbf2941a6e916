/*
 * Pins the exact output of the quoting and duration functions with tables of input and expected
 * text. The cases sit at the borders between branches, such as 999ms against 1s, or a kept accent
 * against an escaped no-break space.
 */
#include "base/text_format.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(QuoteTest, Table) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string_view("\x01\x7f", 2), R"("\x01\x7f")"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\""},
      {"bad\xFF", R"("bad\xff")"},
      {"nb\xC2\xA0sp", R"("nb\u00a0sp")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(QuoteTest, QuoteNCutsWholeCharacters) {
  EXPECT_EQ(QuoteN("abcdef", 3), R"("abc")");
  // Two characters of three bytes each: a limit of 1 keeps three bytes, not one.
  EXPECT_EQ(QuoteN("\xE6\x97\xA5\xE6\x9C\xAC", 1), "\"\xE6\x97\xA5\"");
  EXPECT_EQ(QuoteN("ab", 10), R"("ab")");
}

TEST(FormatDurationTest, Table) {
  struct Case {
    std::chrono::nanoseconds in;
    std::string_view want;
  } cases[] = {
      {0ns, "0s"},
      {400us, "0s"},
      {600us, "1ms"},
      {15ms, "15ms"},
      {999ms, "999ms"},
      {1s, "1s"},
      {1234ms, "1.234s"},
      {1234567us, "1.235s"},
      {123500ms, "2m3.5s"},
      {3600s, "1h0m0s"},
      {-1500ms, "-1.5s"},
  };
  for (const auto& c : cases) {
    // 1234567us shows rounding before formatting: 1234.567ms becomes 1235ms, hence "1.235s".
    EXPECT_EQ(FormatDuration(c.in), c.want) << c.in.count();
  }
}

}  // namespace
}  // namespace base
