#include "setup/powershell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "gitdetect/gitdetect.h"
#include "lemonade/setup.h"
#include "platform/environment.h"
#include "setup/fetch.h"
#include "testing/support.h"

namespace setup {
namespace {

using ::testing::HasSubstr;

// Reads a PowerShell single-quoted literal as PowerShell does: any of the
// four quote characters ends it unless the next character is one too, in
// which case the pair stands for the second. Returns the text and how many
// bytes the literal took; nullopt when it does not start with a quote or
// never ends.
std::optional<std::pair<std::string, std::size_t>> readPSLiteral(std::string_view s) {
  constexpr std::string_view quotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  const auto quoteAt = [&](std::size_t i) -> std::size_t {
    for (std::string_view q : quotes) {
      if (s.substr(i).starts_with(q)) return q.size();
    }
    return 0;
  };
  std::size_t i = quoteAt(0);
  if (i == 0) return std::nullopt;
  std::string text;
  while (i < s.size()) {
    if (const std::size_t q = quoteAt(i)) {
      const std::size_t next = quoteAt(i + q);
      if (next == 0) return std::pair{text, i + q};
      text.append(s.substr(i + q, next));
      i += q + next;
      continue;
    }
    text += s[i++];
  }
  return std::nullopt;
}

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
    const auto read = readPSLiteral(quoted);
    ASSERT_TRUE(read) << quoted;
    EXPECT_EQ(read->first, p);
    EXPECT_EQ(read->second, quoted.size()) << "the literal ends early: " << quoted;
  }
  EXPECT_EQ(PSSingleQuote("O'Brien"), "'O''Brien'");
}

// The four scripts, pinned by golden files (TND_UPDATE_GOLDEN=1 rewrites
// them after a deliberate change).
TEST(InstallerScripts, MatchTheirGoldenFiles) {
  const std::string cache = R"(C:\Users\Ana O'Neil\AppData\Local\Tolvane\Openclaw\cache\)";
  const struct {
    const char* golden;
    std::string script;
  } cases[] = {
      {"lemonade-cached.ps1",
       lemonade::PowerShellInstaller{.CachePath = cache + "LemonadeSetup-v10.6.0.msi"}.buildPSCommand()},
      {"lemonade-temporary.ps1", lemonade::PowerShellInstaller{}.buildPSCommand()},
      {"git-cached.ps1", gitdetect::PowerShellInstaller{.CachePath = cache + "GitSetup-2.46.0.exe"}.buildPSCommand()},
      {"git-temporary.ps1", gitdetect::PowerShellInstaller{}.buildPSCommand()},
  };
#ifdef _WIN32
  GTEST_SKIP() << "golden files are read from the source tree on Linux";
#endif
  const bool update = platform::GetEnv("TND_UPDATE_GOLDEN").value_or("") == "1";
  for (const auto& c : cases) {
    const std::string path = std::string(TND_SOURCE_DIR) + "/src/setup/testdata/" + c.golden;
    if (update) {
      ASSERT_TRUE(base::WriteFileAtomic(path, c.script));
    }
    EXPECT_EQ(base::ReadFile(path).value_or("<missing>"), c.script) << c.golden;
  }
}

TEST(InstallerScripts, ExitCodeRulesDifferBetweenTheMSIAndGit) {
  const std::string msi = lemonade::PowerShellInstaller{}.buildPSCommand();
  const std::string git = gitdetect::PowerShellInstaller{}.buildPSCommand();
  EXPECT_THAT(msi, HasSubstr("-eq 3010) { exit 0 }"));
  EXPECT_THAT(git, ::testing::Not(HasSubstr("3010")));
  EXPECT_THAT(msi, HasSubstr("https://github.com/lemonade-sdk/lemonade/releases/download/v10.6.0/lemonade.msi"));
  EXPECT_THAT(git, HasSubstr("https://github.com/git-for-windows/git/releases/download/v2.46.0.windows.1/"
                             "Git-2.46.0-64-bit.exe"));
}

TEST(GitDetect, OnlyARunThatSaysGitVersionCounts) {
  EXPECT_TRUE(gitdetect::LooksLikeGit(0, "git version 2.39.5\n"));
  EXPECT_TRUE(gitdetect::LooksLikeGit(0, "  Git Version 2.46.0.windows.1\r\n"));
  EXPECT_FALSE(gitdetect::LooksLikeGit(1, "git version 2.39.5"));
  EXPECT_FALSE(gitdetect::LooksLikeGit(0, "'git' is not recognized as a command"));
  EXPECT_FALSE(gitdetect::LooksLikeGit(0, ""));
}

TEST(Fetch, PlainHTTPOnlyFromThisMachine) {
  EXPECT_TRUE(IsLoopbackURL("http://127.0.0.1:8080/x"));
  EXPECT_TRUE(IsLoopbackURL("http://localhost/x"));
  EXPECT_TRUE(IsLoopbackURL("http://[::1]:9/x"));
  EXPECT_FALSE(IsLoopbackURL("http://127.0.0.1.evil.example/x"));
  EXPECT_FALSE(IsLoopbackURL("http://127.0.0.1@evil.example/x"));
  EXPECT_FALSE(IsLoopbackURL("https://github.com/x"));
#ifndef _WIN32
  testsupport::TempDir dir;
  auto refused = Download("http://example.com/lemonade.tar.gz", dir.Join("x"), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(), HasSubstr("only HTTPS"));
  EXPECT_FALSE(base::Exists(dir.Join("x.partial")));
#endif
}

}  // namespace
}  // namespace setup
