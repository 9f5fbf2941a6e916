/*
 * Checks the path functions with the environment variables set and with them empty; expectations
 * split by platform where the server's layout differs.
 */
#include "lemonade/paths.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/environment.h"
#include "testing/support.h"

namespace lemonade {
namespace {

TEST(LemonadePathsTest, FollowTheEnvironment) {
  testsupport::ScopedEnv env;
  env.Set("LOCALAPPDATA", "/la");
  env.Set("USERPROFILE", "/home/u");
#ifdef _WIN32
  EXPECT_EQ(DefaultExePath(), base::JoinPath({"/la/lemonade_server/bin", "LemonadeServer.exe"}));
  EXPECT_EQ(DefaultCLIPath(), base::JoinPath({"/la/lemonade_server/bin", "lemonade.exe"}));
  EXPECT_EQ(ServerArguments(13305), std::vector<std::string>{});
#else
  // The upstream's portable release, as its own docs start it.
  EXPECT_EQ(DefaultExePath(), "/la/lemonade_server/lemond");
  EXPECT_EQ(DefaultCLIPath(), "/la/lemonade_server/lemonade");
  // The cache folder goes first, without an option name, and the port is passed as text.
  EXPECT_EQ(ServerArguments(13305), (std::vector<std::string>{"/home/u/.cache/lemonade", "--port", "13305"}));
  EXPECT_EQ(EarlierLayoutDir(), "/la/lemonade_server/bin");
#endif
  EXPECT_EQ(ConfigPath(), base::JoinPath({"/home/u/.cache/lemonade/config.json"}));
  EXPECT_EQ(LlamaCppBinDir(), base::JoinPath({"/home/u/.cache/lemonade/bin/llamacpp"}));
}

TEST(LemonadePathsTest, EmptyVariables) {
  testsupport::ScopedEnv env;
  env.Set("LOCALAPPDATA", "");
  env.Set("USERPROFILE", "");
  // An empty LOCALAPPDATA leaves a relative path. "lemonade_server" is exactly 15 characters, so
  // the check holds whether or not a bin folder follows it.
  EXPECT_EQ(base::DirName(DefaultExePath()).substr(0, 15), "lemonade_server");
  // Paths under the profile come back empty, not relative to the working directory.
  EXPECT_EQ(ConfigPath(), "");
  EXPECT_EQ(LlamaCppBinDir(), "");
}

}  // namespace
}  // namespace lemonade
