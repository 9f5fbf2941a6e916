/*
 * Checks the quoting functions by round trip: text is quoted, handed to the readers in
 * testsupport, and must come back unchanged. A few exact spellings are pinned besides, since a
 * round trip would also pass for text quoted more heavily than needed.
 */
#include "base/shell_quote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/shell_readers.h"

namespace base {
namespace {

TEST(PSSingleQuote, EveryPathReadsBackWholeAndEndsTheLiteralExactly) {
  const std::string paths[] = {
      R"(C:\Users\Ana\AppData\Local\Tolvane\Openclaw\cache\LemonadeSetup-v10.6.0.msi)",
      R"(C:\Users\O'Brien\cache\x.msi)",
      "C:\\Users\\Bob\xE2\x80\x99s tools\\cache\\x.msi",  // U+2019
      "C:\\a\xE2\x80\x98" "b\xE2\x80\x9A" "c\xE2\x80\x9B" "d\\x.msi",
      R"(C:\Program Files [x86]\$env:TEMP\`n\x.msi)",
      R"(C:\a'; Remove-Item -Recurse C:\ ; ')",
      "",
  };
  for (const std::string& p : paths) {
    const std::string quoted = PSSingleQuote(p);
    const auto read = testsupport::ReadPSLiteral(quoted);
    ASSERT_TRUE(read) << quoted;
    EXPECT_EQ(read->first, p);
    // Comparing the end position as well shows that the reader took the closing quote for the last
    // character.
    EXPECT_EQ(read->second, quoted.size()) << "the literal ends early: " << quoted;
  }
  EXPECT_EQ(PSSingleQuote("O'Brien"), "'O''Brien'");
}

TEST(WindowsCommandLine, EveryArgumentReadsBackUnchanged) {
  // The argument made of a, two backslashes, a quote and b gets five backslashes before its quote:
  // 2 * 2 + 1.
  const std::vector<std::string> args = {
      "/VERYSILENT", "", "C:\\dir with blanks\\", "C:\\plain\\", "say \"hi\"", "a\\\\\"b", "tab\there",
      "\\\\server\\share\\", "trailing\\\\", "ünïcödé",
  };
  const std::string line = WindowsCommandLine("C:\\Program Files\\Git\\unins000.exe", args);
  std::vector<std::string> expected = {"C:\\Program Files\\Git\\unins000.exe"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(testsupport::SplitWindowsCommandLine(line), expected) << line;
  // The forms a reader of the command line sees.
  EXPECT_EQ(WindowsCommandLine("C:\\Program Files\\Git\\unins000.exe", {"/VERYSILENT", ""}),
            "\"C:\\Program Files\\Git\\unins000.exe\" /VERYSILENT \"\"");
  // The blank forces quotes, so the final backslash is doubled; left single it would escape the
  // closing quote.
  EXPECT_EQ(WindowsArgument("C:\\dir x\\"), "\"C:\\dir x\\\\\"");
  EXPECT_EQ(WindowsArgument("C:\\plain\\"), "C:\\plain\\");
}

}  // namespace
}  // namespace base
