#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/environment.h"
#include "testing/shell_readers.h"
#include "uninstaller/ps_scripts.h"

namespace uninstaller {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A user name and folders with every character PowerShell treats
// specially inside or around a literal.
const std::string kProfile = "C:\\Users\\Zo\xC3\xAB O'Brien\xE2\x80\x99s";
const DeletePlan kPlan = {
    .fullDirs = {kProfile + "\\AppData\\Local\\Tolvane\\Openclaw", kProfile + "\\.openclaw"},
    .installDir = kProfile + "\\Apps\\Tolvane [beta] $env:TEMP `n",
    .items = {"TolvaneNimboDrovet.exe", "Uninstall.exe", "manifest.json", "node", "offline", "vcruntime", "manual"},
    .removeInstallFolder = true,
    .emptyParents = {kProfile + "\\AppData\\Local\\Tolvane"},
};

// Every single-quoted literal of `script`, read as PowerShell reads it.
std::vector<std::string> literals(std::string_view script) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '\'') continue;
    auto read = testsupport::ReadPSLiteral(script.substr(i));
    if (!read) break;
    out.push_back(read->first);
    i += read->second - 1;
  }
  return out;
}

TEST(DeferredDeleteScripts, MatchTheirGoldenFiles) {
  const std::string body = BuildDeferredDeleteScript(kPlan);
  const std::string temp = kProfile + "\\AppData\\Local\\Temp\\";
  const struct {
    const char* golden;
    std::string text;
  } cases[] = {
      {"deferred-delete.ps1", body},
      {"cleanup-task.ps1", BuildCleanupScript(body, kCleanupTaskName, temp + "tolvane-nimbo-cleanup-42.ps1",
                                              temp + "tolvane-nimbo-cleanup-42.vbs")},
      {"install-folder-kept.ps1", InstallDirCleanupClause(kPlan.installDir, {"node"}, false)},
      {"launcher.vbs", LauncherLine(temp + "tolvane-nimbo-cleanup-42.ps1")},
  };
#ifdef _WIN32
  GTEST_SKIP() << "golden files are read from the source tree on Linux";
#endif
  const bool update = platform::GetEnv("TND_UPDATE_GOLDEN").value_or("") == "1";
  for (const auto& c : cases) {
    const std::string path = std::string(TND_SOURCE_DIR) + "/src/uninstaller/testdata/" + c.golden;
    if (update) {
      ASSERT_TRUE(base::WriteFileAtomic(path, c.text));
    }
    EXPECT_EQ(base::ReadFile(path).value_or("<missing>"), c.text) << c.golden;
  }
}

TEST(DeferredDeleteScripts, NameExactlyThePlansPathsAndNeverRecurseThroughLinks) {
  const std::string body = BuildDeferredDeleteScript(kPlan);
  // Each literal is a path of the plan, read back whole.
  std::vector<std::string> allowed = kPlan.fullDirs;
  allowed.push_back(kPlan.installDir);
  for (const auto& item : kPlan.items) allowed.push_back(kPlan.installDir + "\\" + item);
  allowed.insert(allowed.end(), kPlan.emptyParents.begin(), kPlan.emptyParents.end());
  const std::vector<std::string> read = literals(body);
  ASSERT_FALSE(read.empty());
  for (const auto& lit : read) {
    EXPECT_THAT(allowed, ::testing::Contains(lit)) << lit;
  }
  for (const auto& path : allowed) {
    EXPECT_THAT(read, ::testing::Contains(path)) << path;
  }
  // No recursive Remove-Item (Windows PowerShell walks into junctions with
  // it) and no wildcard path.
  EXPECT_THAT(body, Not(HasSubstr("-Recurse")));
  EXPECT_THAT(body, Not(HasSubstr(" -Path ")));
  EXPECT_THAT(body, HasSubstr("[System.IO.FileAttributes]::ReparsePoint"));
  // The empty plan pauses and deletes nothing.
  EXPECT_EQ(literals(BuildDeferredDeleteScript({})).size(), 0u);
}

TEST(DeferredDeleteScripts, FilesCarryTheByteOrderMarksWindowsReadsThemBy) {
  EXPECT_EQ(WithUTF8BOM("x"), "\xEF\xBB\xBFx");
  // "Zoë 😀": BMP letters as one unit, the emoji as a surrogate pair.
  EXPECT_EQ(AsUTF16LEWithBOM("Zo\xC3\xAB \xF0\x9F\x98\x80"),
            std::string("\xFF\xFEZ\0o\0\xEB\0 \0\x3D\xD8\x00\xDE", 14));
}

}  // namespace
}  // namespace uninstaller
