/*
 * Checks the installer scripts as text and never starts PowerShell, so the order of steps is read
 * from the positions of substrings. The installers that are run here are ones that get refused,
 * which return their reason without starting a process. Golden files pin the complete scripts,
 * while the other tests name the single rules that must survive a golden update. The last tests
 * cover the neighbouring checks on Git's version output and on loopback addresses.
 */
#include "setup/powershell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "gitdetect/gitdetect.h"
#include "lemonade/setup.h"
#include "platform/environment.h"
#include "setup/fetch.h"
#include "setup/release_data.h"
#include "testing/support.h"

namespace setup {
namespace {

using ::testing::HasSubstr;

// The four scripts, pinned by golden files (TND_UPDATE_GOLDEN=1 rewrites
// them after a deliberate change).
TEST(InstallerScripts, MatchTheirGoldenFiles) {
  // The space and the apostrophe in the folder name put the quoting to the test, both in
  // PowerShell literals and in the path given to msiexec. The raw string ends in a backslash, so
  // file names are appended directly.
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
    // In update mode the file is read back right after it is written, so the comparison below
    // passes with any script; the changed golden files themselves must be looked over.
    if (update) {
      ASSERT_TRUE(base::WriteFileAtomic(path, c.script));
    }
    EXPECT_EQ(base::ReadFile(path).value_or("<missing>"), c.script) << c.golden;
  }
}

TEST(InstallerScripts, ExitCodeRulesDifferBetweenTheMSIAndGit) {
  const std::string msi = lemonade::PowerShellInstaller{}.buildPSCommand();
  const std::string git = gitdetect::PowerShellInstaller{}.buildPSCommand();
  // The MSI script accepts the restart codes, with 3010 last in its condition. Git's script must
  // not mention the number at all.
  EXPECT_THAT(msi, HasSubstr("-eq 3010) { exit 0 }"));
  EXPECT_THAT(git, ::testing::Not(HasSubstr("3010")));
  EXPECT_THAT(msi, HasSubstr("https://github.com/lemonade-sdk/lemonade/releases/download/v10.6.0/lemonade.msi"));
  EXPECT_THAT(git, HasSubstr("https://github.com/git-for-windows/git/releases/download/v2.46.0.windows.1/"
                             "Git-2.46.0-64-bit.exe"));
}

TEST(InstallerScripts, APinnedDigestIsCheckedBeforeTheSignatureAndBeforeAnythingRuns) {
  // A SHA-256 digest is 64 hex digits; the value is made up, since only the script's text is
  // examined.
  const std::string pin(64, 'a');
  for (const std::string& script :
       {lemonade::PowerShellInstaller{.SHA256 = pin}.buildPSCommand(),
        gitdetect::PowerShellInstaller{.CachePath = "C:\\cache\\GitSetup.exe", .SHA256 = pin}.buildPSCommand()}) {
    const auto hash = script.find("Get-FileHash -Algorithm SHA256");
    const auto signature = script.find("Get-AuthenticodeSignature");
    const auto run = script.find("Start-Process");
    ASSERT_NE(hash, std::string::npos) << script;
    // find returns npos, the largest value, for absent text. A missing signature check would thus
    // pass this comparison but fail the next one.
    EXPECT_LT(hash, signature);
    EXPECT_LT(signature, run);
    EXPECT_THAT(script, HasSubstr("if ($hash -ne '" + pin + "') {"));
  }
  // Without a digest the hash step is left out entirely, rather than compared with an empty
  // string.
  EXPECT_THAT(lemonade::PowerShellInstaller{}.buildPSCommand(), ::testing::Not(HasSubstr("Get-FileHash")));
}

// Without a digest, any valid signature is not enough: the signer must
// be the publisher the release names, and a build that names neither (or
// whose release data is gone or damaged) runs nothing.
TEST(InstallerScripts, WithoutADigestOnlyTheNamedPublishersSignatureRuns) {
  // Changes the spec directly, so this half tests BuildInstallerScript alone; the release data
  // comes in further down.
  auto spec = lemonade::PowerShellInstaller{}.spec();
  spec.publisher = "Example Publisher, Inc.";
  const std::string script = BuildInstallerScript(spec);
  const auto signer = script.find("if ($signer -cne 'Example Publisher, Inc.') {");
  ASSERT_NE(signer, std::string::npos) << script;
  EXPECT_LT(script.find("Get-AuthenticodeSignature"), signer);
  EXPECT_LT(signer, script.find("Start-Process"));
  // The publisher is still set here. The digest already fixes the exact file, so it takes the
  // place of the signer check.
  spec.sha256 = std::string(64, 'a');
  EXPECT_THAT(BuildInstallerScript(spec), ::testing::Not(HasSubstr("$signer")));

  testsupport::TempDir dir;
  const std::string named = dir.Join("named.json");
  const std::string unnamed = dir.Join("unnamed.json");
  const std::string damaged = dir.Join("damaged.json");
  testsupport::WriteFileOrDie(named, R"({"artifacts":{"lemonade.msi":{"publisher":"Example Publisher, Inc."}}})");
  testsupport::WriteFileOrDie(unnamed, R"({"schema_version":1,"artifacts":{}})");
  // JSON cut off after the colon, so parsing fails although the file can be read.
  testsupport::WriteFileOrDie(damaged, R"({"artifacts":)");
  EXPECT_EQ(ReadArtifactPin(named, "lemonade.msi").value().publisher, "Example Publisher, Inc.");
  // The three cases fail at different points. The unnamed one reads well but gives an empty pin,
  // which NewScriptInstaller refuses; the damaged and the missing file already fail in
  // ReadArtifactPin. For the missing file only the start of the message is compared, as the rest
  // comes from the failed read.
  const struct {
    std::string releaseData;
    std::string refusal;
  } refused[] = {
      {unnamed, "this build of the program pins neither a checksum nor a publisher for the Lemonade installer"},
      {damaged, "this build of the program has no usable release data (release data " + damaged + ": damaged)"},
      {dir.Join("missing.json"), "this build of the program has no usable release data (release data: "},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.releaseData);
    std::vector<std::string> said;
    // Collects the progress lines; ElementsAre then demands exactly one, equal to the error's
    // text, so the user sees the reason once and nothing of a download.
    auto ran = NewPinnedScriptInstaller(lemonade::PowerShellInstaller{}.spec(), r.releaseData, "lemonade.msi")
                   ->Run([&](std::string_view line) { said.emplace_back(line); });
    ASSERT_FALSE(ran.status);
    EXPECT_THAT(ran.status.error().Message(), HasSubstr(r.refusal));
    EXPECT_THAT(said, ::testing::ElementsAre(ran.status.error().Message()));
  }
}

TEST(InstallerScripts, OnlyHTTPSOrThisMachineIsFetched) {
  for (const char* ok : {"https://github.com/x/lemonade.msi", "http://127.0.0.1:8080/x.msi", "http://localhost/x"}) {
    EXPECT_TRUE(CheckInstallerURL(ok)) << ok;
  }
  // "127.0.0.1.evil.example" only begins like the loopback address; it is an ordinary host name.
  // The last two are a local file and a network share, which lack an accepted scheme.
  for (const char* refused : {"http://example.com/lemonade.msi", "http://127.0.0.1.evil.example/x", "ftp://host/x",
                              "file:///C:/x.msi", "\\\\share\\x.msi"}) {
    EXPECT_FALSE(CheckInstallerURL(refused)) << refused;
  }
  // The address is checked before the pins, so the message is about the host whatever the spec
  // pins. Run gets nullptr because progress is optional, and a refusal has to respect that too.
  auto refused = NewScriptInstaller(
      lemonade::PowerShellInstaller{.Host = "http://mirror.example"}.spec())->Run(nullptr);
  ASSERT_FALSE(refused.status);
  EXPECT_THAT(refused.status.error().Message(),
              HasSubstr("refusing to download http://mirror.example/lemonade-sdk/"));
}

// Both conditions must hold: exit code 0 and the words "git version". Case and leading spaces do
// not matter, but the right words with exit code 1 are not enough.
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
  // What stands before the '@' is user information, so the host here is evil.example. A check that
  // only looked at the start of the address would be fooled.
  EXPECT_FALSE(IsLoopbackURL("http://127.0.0.1@evil.example/x"));
  EXPECT_FALSE(IsLoopbackURL("https://github.com/x"));
#ifndef _WIN32
  testsupport::TempDir dir;
  // The address is refused for its scheme, so the test needs no network, and no partial file may
  // be left behind.
  auto refused = Download("http://example.com/lemonade.tar.gz", dir.Join("x"), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(), HasSubstr("only HTTPS"));
  EXPECT_FALSE(base::Exists(dir.Join("x.partial")));
#endif
}

}  // namespace
}  // namespace setup
