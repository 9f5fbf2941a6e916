#include "program/demo_host.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/files.h"
#include "net/client.h"
#include "testing/support.h"

namespace program {
namespace {

// What the demo host hands out: the files of its folder, and nothing
// outside it, behind a link, or by any method but GET.
TEST(DemoReleaseHostTest, ServesItsFilesAndNothingElse) {
  testsupport::TempDir dir;
  const std::string root = dir.Join("release-host");
  testsupport::WriteFileOrDie(base::JoinPath({root, "lemonade-sdk", "v1", "server.tar.gz"}), "archive bytes");
  testsupport::WriteFileOrDie(dir.Join("secret.txt"), "outside");
#ifndef _WIN32
  std::filesystem::create_symlink(dir.Join("secret.txt"), base::JoinPath({root, "link.txt"}));
#endif
  auto host = DemoReleaseHost::Start(root);
  ASSERT_TRUE(host) << host.error().Message();

  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string body;
    std::string host = "";  // "" names the address the program hands out
  } cases[] = {
      {"GET", "/lemonade-sdk/v1/server.tar.gz", 200, "archive bytes"},
      {"POST", "/lemonade-sdk/v1/server.tar.gz", 405, "method not allowed"},
      {"GET", "/lemonade-sdk/v1", 404, "not found"},
      {"GET", "/../secret.txt", 404, "not found"},
      {"GET", "/lemonade-sdk/../../secret.txt", 404, "not found"},
      {"GET", "/%2e%2e/secret.txt", 404, "not found"},
      {"GET", "//secret.txt", 404, "not found"},
      {"GET", "/link.txt", 404, "not found"},
      {"GET", "/missing", 404, "not found"},
      // A page that reached the port through a name of its own (DNS rebinding).
      {"GET", "/lemonade-sdk/v1/server.tar.gz", 403, "forbidden host", "attacker.example"},
      {"GET", "/lemonade-sdk/v1/server.tar.gz", 403, "forbidden host", "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const std::string port = (*host)->URL().substr((*host)->URL().rfind(':'));
    auto got = net::Fetch({.method = c.method, .url = (*host)->URL() + c.path,
                           .host = c.host.empty() ? "" : c.host + port, .timeout = std::chrono::seconds(5)});
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->body, c.body);
  }
}

TEST(DemoReleaseHostTest, AMissingFolderIsAnError) {
  testsupport::TempDir dir;
  auto host = DemoReleaseHost::Start(dir.Join("none"));
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error().Message(), "demo release host: no release folder at " + dir.Join("none"));
}

}  // namespace
}  // namespace program
