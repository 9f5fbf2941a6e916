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
  EXPECT_EQ(DefaultExePath(), base::JoinPath({"/la/lemonade_server/bin",
                                              platform::ExeName("LemonadeServer")}));
  EXPECT_EQ(DefaultCLIPath(),
            base::JoinPath({"/la/lemonade_server/bin", platform::ExeName("lemonade")}));
  EXPECT_EQ(ConfigPath(), base::JoinPath({"/home/u/.cache/lemonade/config.json"}));
  EXPECT_EQ(LlamaCppBinDir(), base::JoinPath({"/home/u/.cache/lemonade/bin/llamacpp"}));
}

TEST(LemonadePathsTest, EmptyVariables) {
  testsupport::ScopedEnv env;
  env.Set("LOCALAPPDATA", "");
  env.Set("USERPROFILE", "");
  EXPECT_EQ(DefaultExePath(), base::JoinPath({"lemonade_server", "bin",
                                              platform::ExeName("LemonadeServer")}));
  EXPECT_EQ(ConfigPath(), "");
  EXPECT_EQ(LlamaCppBinDir(), "");
}

}  // namespace
}  // namespace lemonade
