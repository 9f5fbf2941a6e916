#include "base/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace base {
namespace {

// FindFrom answers as string_view::find does, whichever search it uses.
TEST(FindFromTest, AnswersAsFindDoes) {
  const std::string_view text = R"(data: {"error":"x"} and "error" again)";
  const struct {
    std::string_view needle;
    std::size_t from;
  } cases[] = {{"error\"", 0}, {"error\"", 9}, {"error\"", 27}, {"absent", 0}, {"", 5},
               {"", text.size()}, {"x", text.size() + 1}, {"again", text.size() - 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(FindFrom(text, c.needle, c.from), text.find(c.needle, c.from)) << c.needle << " from " << c.from;
  }
  // Texts of the needle's own letters, so that near-misses and matches fall
  // at every place of a block, its edges and the tail.
  std::uint32_t seed = 7;
  for (int round = 0; round < 300; ++round) {
    std::string noise(static_cast<std::size_t>(round % 90), ' ');
    for (char& ch : noise) {
      seed = seed * 1103515245u + 12345u;
      ch = "ero\"x"[(seed >> 16) % 5];
    }
    for (const std::string_view needle : {"error\"", "er", "\"e", "rror"}) {
      for (std::size_t from = 0; from <= noise.size(); from += 7) {
        ASSERT_EQ(FindFrom(noise, needle, from), noise.find(needle, from)) << noise << " " << needle << " " << from;
      }
    }
  }
}

}  // namespace
}  // namespace base
