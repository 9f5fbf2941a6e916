/*
 * Checks the log entries that Write and WriteLine produce, reading them back through a LogCapture.
 * Write takes a whole output and closes with OK or FAILED; WriteLine takes one line and adds no
 * result.
 */
#include "installlog/installlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/support.h"

namespace installlog {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(InstallLogTest, WriteLogsEachLineThenTheResult) {
  struct Case {
    std::string_view phase, output;
    std::optional<base::Error> err;
    std::vector<std::string> want;
  } cases[] = {
      {"git", "a\r\n\r\nb\r\n", std::nullopt,
       {"[install/git] a", "[install/git] b", "[install/git] OK"}},
      {"openclaw-npm", "", base::Error("exit status 1"),
       {"[install/openclaw-npm] FAILED: exit status 1"}},
      {"lemonade", "  first\nlast without newline", std::nullopt,
       {"[install/lemonade]   first", "[install/lemonade] last without newline",
        "[install/lemonade] OK"}},
      {"x", "\r\n\r\n", std::nullopt, {"[install/x] OK"}},
      {"x", "a\r\r\nb", std::nullopt,
       {"[install/x] a", "[install/x] b", "[install/x] OK"}},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so the messages compared below hold nothing from the case
    // before.
    testsupport::LogCapture log;
    Write(c.phase, c.output, c.err);
    EXPECT_EQ(log.Messages(), c.want) << c.output;
  }
}

TEST(InstallLogTest, WriteLine) {
  testsupport::LogCapture log;
  WriteLine("install", "\r\n");
  EXPECT_THAT(log.Messages(), IsEmpty());
  WriteLine("install", "step one\r\n");
  WriteLine("install", "multi\nline\n");
  // The "\r\n" call left no entry. The inner break of "multi\nline\n" survives WriteLine, and the
  // capture hands it back as two messages.
  EXPECT_THAT(log.Messages(), ElementsAre("[install/install] step one",
                                          "[install/install] multi", "line"));
}

}  // namespace
}  // namespace installlog
