/*
 * Tests pulling and deleting with scripted runners in place of the real tool, so arguments, output
 * and exit codes are known exactly. One case uses the real runner with a path that does not exist.
 */
#include "lemonade/pull.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace lemonade {
namespace {

TEST(PullTest, FailureCarriesTheLastEightLines) {
  auto ctx = base::Context::Background();
  std::vector<std::string> seen;
  // Ten lines and exit 2 through a scripted tool.
  struct Scripted : LineRunner {
    base::Result<int> Run(const base::Context&, std::string_view, const std::vector<std::string>& args,
                          const LineFunc& on_line) override {
      for (int i = 1; i <= 10; ++i) on_line("line " + std::to_string(i));
      // Kept so the test can check the exact argument list after each call.
      last_args = args;
      return 2;
    }
    std::vector<std::string> last_args;
  } scripted;
  seen.clear();
  auto failed = Pull(*ctx, scripted, "lemonade", "M", [&](std::string_view l) { seen.emplace_back(l); });
  EXPECT_THAT(scripted.last_args, ::testing::ElementsAre("pull", "--", "M"));
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(failed.error().Message(),
            "lemonade pull M: exit 2 (last: line 3 | line 4 | line 5 | line 6 | line 7 | line 8 | line 9 | line 10)");
  // Delete passes no line callback of its own, yet the scripted tool calls on_line unchecked; this
  // works because the helper wraps it.
  auto deleted = Delete(*ctx, scripted, "lemonade", "M");
  EXPECT_THAT(scripted.last_args, ::testing::ElementsAre("delete", "--", "M"));
  EXPECT_EQ(deleted.error().Message(),
            "lemonade delete M: exit 2 (line 3 | line 4 | line 5 | line 6 | line 7 | line 8 | line 9 | line 10)");
  cliLineRunner runner;
  // A tool that cannot be run gives "pull M: ...", not the "lemonade pull M: exit ..." of a
  // finished run. rfind with position 0 tests for the prefix.
  EXPECT_EQ(Pull(*ctx, runner, "/no/such/tool", "M", nullptr).error().Message().rfind("pull M: ", 0), 0u);
}

TEST(PullTest, ModelIdsThatCouldBeReadAsOptionsOrPathsAreRefusedBeforeTheToolRuns) {
  for (const char* good : {"Qwen3-4B-GGUF", "user.Qwen3-0.6B", "unsloth/Qwen3-0.6B-GGUF:Q4_K_M", "Gemma-3-4b-it-GGUF"}) {
    EXPECT_TRUE(ValidateModelID(good)) << good;
  }
  // Counts its runs and would report success, so an id that slipped through would show in both the
  // status and the count.
  struct Never : LineRunner {
    base::Result<int> Run(const base::Context&, std::string_view, const std::vector<std::string>&,
                          const LineFunc&) override {
      ++runs;
      return 0;
    }
    int runs = 0;
  } never;
  auto ctx = base::Context::Background();
  // The 201-character id is one over the limit; "../../etc" already fails on its first character,
  // "x;rm" on the semicolon.
  for (const std::string& bad : std::vector<std::string>{"--help", "-x", "", "a b", "../../etc", "x;rm", std::string(201, 'a'), "\\host\\m"}) {
    auto pulled = Pull(*ctx, never, "lemonade", bad, nullptr);
    ASSERT_FALSE(pulled) << bad;
    EXPECT_TRUE(pulled.error().Is(ErrBadModelID)) << bad;
    EXPECT_FALSE(Delete(*ctx, never, "lemonade", bad)) << bad;
  }
  EXPECT_EQ(never.runs, 0);
}

// Default fields are left out, except "success", which is written even when false.
TEST(PullTest, ResultJSON) {
  EXPECT_EQ(ToJSON(PullResult{.Success = true}).dump(), R"({"success":true})");
  EXPECT_EQ(ToJSON(PullResult{.Error = "x", .Canceled = true}).dump(),
            R"({"success":false,"error":"x","canceled":true})");
}

}  // namespace
}  // namespace lemonade
