/*
 * Feeds chunks cut at awkward places through one splitter and compares the lines, copied as they
 * are emitted, under both rules.
 */
#include "base/lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace base {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> split(LineBreak rule, std::initializer_list<std::string_view> chunks) {
  LineSplitter splitter(rule);
  std::vector<std::string> lines;
  auto take = [&](std::string_view t) { lines.emplace_back(t); };
  for (auto chunk : chunks) splitter.Feed(chunk, take);
  splitter.Finish(take);
  return lines;
}

TEST(LineSplitterTest, EveryCROrLFEndsAToken) {
  // "50%" arrives in two pieces and must come out whole.
  EXPECT_THAT(split(LineBreak::kCROrLF, {"a\r\nb 10%\rb 5", "0%\rb 100%\nlast"}),
              ElementsAre("a", "", "b 10%", "b 50%", "b 100%", "last"));
}

TEST(LineSplitterTest, LFEndsALineAndDropsTheCRBeforeIt) {
  // The first CR and its LF lie in different chunks and still count as one break. The last CR
  // stays, as no LF follows it.
  EXPECT_THAT(split(LineBreak::kLF, {"a\r", "\nb\rc\n\nlast\r"}), ElementsAre("a", "b\rc", "", "last\r"));
}

}  // namespace
}  // namespace base
