/*
 * Checks the layout DefaultPaths gives for a chosen LOCALAPPDATA, including an empty one, and the
 * names of the cached installers. Expected paths are joined with the same helper as the real ones,
 * so the separators agree on each platform.
 */
#include "openclaw/paths.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/environment.h"
#include "testing/support.h"

namespace openclaw {
namespace {

TEST(PathsTest, LayoutFollowsLocalAppDataAndExecutable) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv env;
  env.Set("LOCALAPPDATA", dir.path());
  const Paths p = DefaultPaths();
  // Taken from the path without resolving links, so it equals InstallDir only while the test
  // program is not started through a symbolic link.
  const std::string exe_dir = base::DirName(platform::ExecutablePath().value());
  EXPECT_EQ(p.InstallDir, exe_dir);
  EXPECT_EQ(p.NodeExe, base::JoinPath({exe_dir, "node", platform::ExeName("node")}));
  EXPECT_EQ(p.NpmCli, base::JoinPath({exe_dir, "node/node_modules/npm/bin/npm-cli.js"}));
  EXPECT_EQ(p.VcRuntimeDir, base::JoinPath({exe_dir, "vcruntime"}));
  EXPECT_EQ(p.AppDir, base::JoinPath({dir.path(), "Tolvane", "Openclaw"}));
  EXPECT_EQ(p.OpenclawDir, base::JoinPath({p.AppDir, "openclaw"}));
  EXPECT_EQ(p.ConfigPath, base::JoinPath({p.AppDir, "config", "openclaw.json"}));
  EXPECT_EQ(p.CacheDir, base::JoinPath({p.AppDir, "cache"}));
}

TEST(PathsTest, EmptyLocalAppDataGivesRelativeFolders) {
  testsupport::ScopedEnv env;
  env.Set("LOCALAPPDATA", "");
  // The empty root drops out of the join and leaves no leading separator.
  EXPECT_EQ(DefaultPaths().AppDir, base::JoinPath({"Tolvane", "Openclaw"}));
}

TEST(PathsTest, CachePaths) {
  Paths p;
  // The cache functions read no other field of the record.
  p.CacheDir = base::JoinPath({"c", "cache"});
  EXPECT_EQ(GitSetupCachePath("2.46.0", p), base::JoinPath({"c/cache/GitSetup-2.46.0.exe"}));
  EXPECT_EQ(LemonadeSetupCachePath("v10.6.0", p),
            base::JoinPath({"c/cache/LemonadeSetup-v10.6.0.msi"}));
  EXPECT_EQ(GitSetupCachePath("", p), "");
  p.CacheDir.clear();
  EXPECT_EQ(LemonadeSetupCachePath("v10.6.0", p), "");
}


}  // namespace
}  // namespace openclaw
