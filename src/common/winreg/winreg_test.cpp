/*
 * Checks the value list on its own, then a round trip of write, read and delete through the
 * registry calls. Both tests take their data from entry(), which varies only the install date and
 * leaves HelpLink empty.
 */
#include "common/winreg/winreg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/support.h"

namespace winreg {
namespace {

using ::testing::ElementsAre;

UninstallEntry entry(std::string date) {
  return {.KeyName = "TolvaneNimboDrovetTest",
          .DisplayName = "Tolvane Nimbo Drovet",
          .DisplayVersion = "0.1.12",
          .Publisher = "Tolvane Inc.",
          .InstallLocation = "C:\\Program Files\\Tolvane Nimbo",
          .UninstallExe = "C:\\Program Files\\Tolvane Nimbo\\Uninstall.exe",
          .DisplayIcon = "C:\\Program Files\\Tolvane Nimbo\\TolvaneNimboDrovet.exe,0",
          .EstimatedSizeKB = 839680,
          .URLInfoAbout = "https://tolvane.example",
          .HelpLink = "",
          .InstallDate = std::move(date)};
}

TEST(UninstallValues, InTheTableOrderQuotedAndWithoutEmptyOptionals) {
  const Values v = UninstallValues(entry("20261216"));
  std::vector<std::string> names;
  for (const auto& [name, value] : v) names.push_back(name);
  // Twelve names: the ten fixed ones plus URLInfoAbout and InstallDate; the fixture's empty
  // HelpLink must not appear.
  EXPECT_THAT(names, ElementsAre("DisplayName", "DisplayVersion", "Publisher", "InstallLocation", "UninstallString",
                                 "QuietUninstallString", "DisplayIcon", "EstimatedSize", "NoModify", "NoRepair",
                                 "URLInfoAbout", "InstallDate"));
  // Positions 4, 5 and 7 rely on the order checked above; std::get throws if a value holds the
  // other type.
  EXPECT_EQ(std::get<std::string>(v[4].second), "\"C:\\Program Files\\Tolvane Nimbo\\Uninstall.exe\"");
  EXPECT_EQ(std::get<std::string>(v[5].second), "\"C:\\Program Files\\Tolvane Nimbo\\Uninstall.exe\" --silent");
  EXPECT_EQ(std::get<std::uint32_t>(v[7].second), 839680u);
}

// Written twice (a repeated install on another day): one key, the values
// overwritten; deleted by the uninstaller's call.
TEST(Registry, WriteReadBackOverwriteAndDelete) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv env;
  // Set before the first registry call, so that the Linux store is made in the temporary folder.
  env.Set("XDG_CONFIG_HOME", dir.Join("config"));
  const std::string key = UninstallKeyPath("TolvaneNimboDrovetTest");
  // Clears a key left by an interrupted run; a missing key also succeeds.
  ASSERT_TRUE(DeleteKey(key));
  ASSERT_TRUE(Write(entry("20261215")));
  // Only the date differs, so a value kept from the first write or listed twice fails the
  // comparison below.
  ASSERT_TRUE(Write(entry("20261216")));
  auto read = ReadKey(key);
  ASSERT_TRUE(read) << read.error().Message();
  // The registry lists values in an order of its own.
  EXPECT_THAT(*read, ::testing::UnorderedElementsAreArray(UninstallValues(entry("20261216"))));
  ASSERT_TRUE(DeleteKey(key));
  auto gone = ReadKey(key);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(base::ErrNotExist));
}

}  // namespace
}  // namespace winreg
