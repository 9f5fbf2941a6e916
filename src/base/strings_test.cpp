#include "base/strings.h"

#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace base
