/*
 * Feeds sample npm output to a single NpmProgress and checks what Take gives back: ordinary lines
 * unchanged, request lines swallowed, and a count at every 25th distinct archive. The cases share
 * one object and run in order, so the archive seen in the table still counts in the loop after it.
 */
#include "openclaw/npm_progress.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace openclaw {
namespace {

std::string fetched(int n) {
  return fmt::format("npm http fetch GET 200 https://registry.npmjs.org/p{0}/-/p{0}-1.0.0.tgz 9ms (cache miss)", n);
}

TEST(NpmProgressTest, OtherLinesPassAndRequestLinesBecomeACount) {
  NpmProgress progress;
  struct Case {
    std::string line;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"npm warn deprecated glob@7.2.3: no longer supported", "npm warn deprecated glob@7.2.3: no longer supported"},
      {"", ""},
      {"npm http fetch GET 200 https://registry.npmjs.org/openclaw 310ms (cache revalidated)", std::nullopt},
      {"npm http cache @scope/a@https://registry.npmjs.org/@scope/a/-/a-2.0.0.tgz 0ms (cache hit)", std::nullopt},
      // The same archive fetched after its cache lookup counts once.
      {"npm http fetch GET 200 https://registry.npmjs.org/@scope/a/-/a-2.0.0.tgz 80ms (cache miss)", std::nullopt},
      {"added 410 packages in 78s", "added 410 packages in 78s"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress.Take(c.line), c.shown) << c.line;

  std::vector<std::string> counts;
  // Starts at 2 because the table has already left one archive counted. So n = 25 brings the 25th
  // and n = 50 the 50th, while 60 stops short of a third count.
  for (int n = 2; n <= 60; ++n) {
    if (auto shown = progress.Take(fetched(n))) counts.push_back(*shown);
    progress.Take(fetched(n));  // a repeat changes nothing
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"npm: 25 packages fetched so far", "npm: 50 packages fetched so far"}));
}

}  // namespace
}  // namespace openclaw
