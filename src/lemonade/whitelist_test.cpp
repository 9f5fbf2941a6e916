/*
 * Pins the repair decision for known and unknown tags, and the size, ends and full-agent rows of
 * the model table.
 */
#include "lemonade/whitelist.h"

#include <gtest/gtest.h>

namespace lemonade {
namespace {

// "qwen3.5-9b-gguf" needs repair because its letter case matches no row, not because of the Qwen
// format.
TEST(WhitelistTest, RepairFollowsTheToolCallFormat) {
  struct Case {
    std::string_view tag;
    bool repair;
  } cases[] = {
      {"Gemma-4-E2B-it-GGUF", false},       {"gpt-oss-20b-mxfp4-GGUF", false},
      {"Llama-3.2-1B-Instruct-GGUF", true}, {"Qwen3.5-9B-GGUF", true},
      {"qwen3.5-9b-gguf", true},            {"Unknown-Model", true},
  };
  for (const auto& c : cases) EXPECT_EQ(NeedsToolCallRepair(c.tag), c.repair) << c.tag;
  EXPECT_FALSE(WhitelistEntryFor("qwen3.5-9b-gguf"));
  EXPECT_EQ(ToolCallFormatFor("nope"), "");
}

TEST(WhitelistTest, TableShape) {
  const auto rows = modelWhitelist();
  // Stops the test on a wrong size, since the indexing below relies on it.
  ASSERT_EQ(rows.size(), 18u);
  EXPECT_EQ(rows.front().Tag, "Qwen3.5-35B-A3B-GGUF");
  EXPECT_EQ(rows.back().Tag, "Llama-3.2-1B-Instruct-GGUF");
  const auto full = fullAgentWhitelistTags();
  EXPECT_EQ(full.size(), 13u);
  // Together with the size of 13, this proves that the set holds exactly the first 13 rows.
  for (std::size_t i = 0; i < 13; ++i) EXPECT_TRUE(full.contains(rows[i].Tag)) << rows[i].Tag;
  const auto gemma = WhitelistEntryFor("Gemma-4-E2B-it-GGUF");
  ASSERT_TRUE(gemma);
  EXPECT_EQ(gemma->DefaultMode, "read");
  EXPECT_EQ(gemma->Notes, "Smallest reliable tool-caller (native, no repair); default Read on 4 GB");
}

}  // namespace
}  // namespace lemonade
