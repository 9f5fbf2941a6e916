// The table both builds' CA file checks are held to: each case's text is
// written to a file of its own in `dir` (none for "<missing>") and checked;
// it passes, or is refused with words that name the file.
#pragma once

#include <span>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "net/ca_file.h"

namespace testsupport {

struct CAFileCase {
  const char* name;
  std::string text;   // "<missing>" leaves no file
  const char* error;  // "" when it passes
};

inline void ExpectCAFileCases(std::span<const CAFileCase> cases, const std::string& dir) {
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = base::JoinPath({dir, "case-" + std::to_string(++n) + ".pem"});
    if (c.text != "<missing>") {
      ASSERT_TRUE(base::WriteFileAtomic(path, c.text));
    }
    const auto checked = net::CheckCAFile(path);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(checked) << checked.error().Message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_THAT(checked.error().Message(), ::testing::HasSubstr(c.error));
      EXPECT_THAT(checked.error().Message(), ::testing::HasSubstr(path));
    }
  }
}

}  // namespace testsupport
