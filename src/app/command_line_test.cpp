/*
 * Feeds argument lists to ParseCommandLine and compares the whole result with the expected
 * CommandLine through its defaulted operator==. A field that a row leaves out must therefore come
 * back with its default. The rows cover mode selection, number parsing and the option scan.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(CommandLineTest, Table) {
  struct Case {
    std::vector<std::string> args;
    // An expected value of {} means a plain desktop start. Designated initializers must follow the
    // declaration order of CommandLine, so mode comes before message, and probe_timeout after the
    // expect fields.
    CommandLine want;
  } cases[] = {
      {{}, {}},
      {{"--whatever", "--ci-smoke"}, {}},
      {{"--CI-SMOKE"}, {}},
      {{"--demo"}, {.demo = true}},
      {{"--whatever", "--demo"}, {.demo = true}},
      {{"--DEMO"}, {}},
      {{"--ci-smoke", "--demo"}, {.mode = Mode::kCISmoke}},
      {{"--ci-install", "--probe-timeout", "5"}, {.mode = Mode::kCIInstall}},
      {{"--ci-smoke", "--probe-timeout", "abc"}, {.mode = Mode::kCISmoke}},
      {{"--ci-smoke", "--probe-timeout", "7", "--probe-timeout", "x"},
       {.mode = Mode::kCISmoke, .probe_timeout = 7}},
      {{"--ci-smoke", "--probe-timeout", "+9"}, {.mode = Mode::kCISmoke, .probe_timeout = 9}},
      {{"--ci-smoke", "--probe-timeout", "-3"}, {.mode = Mode::kCISmoke, .probe_timeout = -3}},
      {{"--ci-smoke", "--probe-timeout", " 4"}, {.mode = Mode::kCISmoke}},
      {{"--ci-smoke", "--message", "hi"}, {.mode = Mode::kCISmoke}},
      {{"--ci-smoke", "--probe-timeout"}, {.mode = Mode::kCISmoke}},
      // The scan moves by one: the value "--probe-timeout" is itself read as
      // an option with the next argument as its value.
      {{"--ci-agent", "--message", "--probe-timeout", "5"},
       {.mode = Mode::kCIAgent, .message = "--probe-timeout", .probe_timeout = 5}},
      {{"--ci-agent", "--message", "a", "--expect-deleted", "x.txt",
        "--expect-present", "y.txt", "--message", "b"},
       {.mode = Mode::kCIAgent, .message = "b", .expect_deleted = "x.txt",
        .expect_present = "y.txt"}},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the joined arguments are what identifies
    // the failing row.
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(ParseCommandLine(c.args), c.want) << joined;
  }
}

}  // namespace
}  // namespace app
