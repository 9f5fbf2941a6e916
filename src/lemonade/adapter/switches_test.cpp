/*
 * Table-driven checks of how raw setting text becomes an on/off flag or a number, and a check that
 * the accessors see environment changes between calls.
 */
#include "lemonade/adapter/switches.h"

#include <gtest/gtest.h>

#include "testing/support.h"

namespace lemonade {
namespace {

TEST(SwitchesTest, OnOffRule) {
  // Only a recognised off word, trimmed and in any letter case, turns a switch off; unset, empty
  // and unknown text such as "disable" or "n" leave it on.
  struct Case {
    std::optional<std::string> raw;
    bool on;
  } cases[] = {
      {std::nullopt, true}, {"", true},       {" OFF ", false}, {"False", false},
      {"0", false},         {"no", false},    {"disable", true}, {"n", true},
      {"1", true},          {"\tfalse\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SwitchValueOn(c.raw), c.on) << c.raw.value_or("<unset>");
}

TEST(SwitchesTest, NumberRule) {
  // A number below min gives the fallback and is not raised to min: "0" with min 1 gives 65536.
  // Trailing letters, as in "3x", reject the whole value.
  struct Case {
    std::optional<std::string> raw;
    std::int64_t fallback, min, want;
  } cases[] = {
      {"0", 65536, 1, 65536},  {"-5", 65536, 1, 65536}, {"abc", 65536, 1, 65536},
      {" 42 ", 65536, 1, 42},  {"+7", 1, 0, 7},         {"-1", 1, 0, 1},
      {"0", 1, 0, 0},          {std::nullopt, 1, 0, 1}, {"3x", 1, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberValueOr(c.raw, c.fallback, c.min), c.want) << c.raw.value_or("<unset>");
  }
}

TEST(SwitchesTest, AccessorsReadTheEnvironmentEachTime) {
  testsupport::ScopedEnv env;
  env.Set("NIMBO_STRIP_TOOL_HISTORY_KEEP", "-1");
  EXPECT_EQ(stripToolHistoryKeep(), 1);
  env.Set("NIMBO_STRIP_TOOL_HISTORY_KEEP", "0");
  EXPECT_EQ(stripToolHistoryKeep(), 0);
  env.Set("NIMBO_RECOVER_PARSE_ERRORS", "off");
  EXPECT_FALSE(recoverParseErrors());
  env.Set("NIMBO_RECOVER_PARSE_ERRORS", std::nullopt);
  EXPECT_TRUE(recoverParseErrors());
  env.Set("NIMBO_DUMP_BODY", "  /tmp/x.json ");
  EXPECT_EQ(dumpBodyPath(), "/tmp/x.json");
}

}  // namespace
}  // namespace lemonade
