#include "autostart/autostart.h"

#include <gtest/gtest.h>

#include "platform/login_item.h"
#include "testing/support.h"

namespace autostart {
namespace {

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Linux entry lives under the user's configuration folder; Windows
    // uses the real Run key of the user running the tests.
    env_.Set("XDG_CONFIG_HOME", dir_.path());
    env_.Set("HOME", dir_.path());
  }
  void TearDown() override { (void)Disable(); }
  testsupport::TempDir dir_;
  testsupport::ScopedEnv env_;
};

TEST_F(AutostartTest, EnableWritesTheQuotedPath) {
  const std::string exe = dir_.Join("Program Files/Tolvane Nimbo Drovet/app");
  ASSERT_TRUE(Enable(exe));
  auto command = platform::LoginItemCommand(kValueName);
  ASSERT_TRUE(command);
#ifdef _WIN32
  EXPECT_EQ(*command, "\"" + exe + "\"");
#else
  // Desktop-entry strings double the backslashes of the quoted argument.
  EXPECT_EQ(*command, "\"" + exe + "\"");
  ASSERT_TRUE(Enable("/opt/a \"b\"/$x"));
  EXPECT_EQ(platform::LoginItemCommand(kValueName).value(),
            R"("/opt/a \\"b\\"/\\$x")");
#endif
}

TEST_F(AutostartTest, DisableIsIdempotent) {
  ASSERT_TRUE(Enable(dir_.Join("app")));
  EXPECT_TRUE(Disable());
  EXPECT_TRUE(Disable());
  EXPECT_EQ(platform::LoginItemCommand(kValueName).value(), "");
}

}  // namespace
}  // namespace autostart
