// From a fresh home to a fresh home: the program from a copy of the
// release folder installs the stack (--ci-install against a loopback
// release host), a model is pulled, the server and our Node.js run, and
// "Uninstall --silent --with-lemonade" leaves the home exactly as it was
// before the install. Uses the program's fixed ports.
#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "net/client.h"
#include "openclaw/paths.h"
#include "platform/process.h"
#include "shared_agent.h"
#include "stack_support.h"
#include "testing/support.h"
#include "uninstall_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(UninstallEndToEnd, InstallRunThenUninstallLeavesTheHomeAsItWas) {
  if (auto busy = testsupport::BusyStackPort()) TND_SKIP_UNLESS_CI("something listens on " + std::to_string(*busy));
  testsupport::TempDir root;
  const std::string home = root.Join("home");
  for (const char* d : {"home/Documents", "home/.config", "home/.local/share/applications",
                        "home/.cache/huggingface/hub/models--someone--Their-Own-GGUF", "local"}) {
    ASSERT_TRUE(base::MakeDirs(root.Join(d)));
  }
  testsupport::WriteFileOrDie(home + "/Documents/thesis.txt", "the user's own work");
  testsupport::WriteFileOrDie(home + "/.cache/huggingface/hub/models--someone--Their-Own-GGUF/weights", "w");
  ASSERT_NO_FATAL_FAILURE(testsupport::LinkNpmCache(home));
  // The release folder as a user unpacks it (hard links: nothing copied).
  const std::string release = base::JoinPath({base::DirName(testsupport::binDir()), "release", "TolvaneNimboDrovet"});
  ASSERT_TRUE(base::Exists(release + "/Uninstall")) << "run scripts/build.sh";
  const std::string install = root.Join("Apps/Tolvane Nimbo Drovet");
  fs::create_directories(base::FsPath(install));
  fs::copy(base::FsPath(release), base::FsPath(install),
           fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::create_hard_links);
  // The program itself goes; everything else is compared.
  auto before = uninstalltest::Take(root.path());
  std::erase_if(before, [](const auto& entry) { return entry.first.starts_with("Apps/Tolvane Nimbo Drovet"); });

  // The agent package from the shared tree, where the program keeps it.
  const std::string appDir = root.Join("local/Tolvane/Openclaw");
  openclaw::Paths shared = testsupport::BundledNodePaths();
  ASSERT_NO_FATAL_FAILURE(testsupport::UseSharedAgentTree(shared));
  ASSERT_TRUE(base::MakeDirs(appDir + "/config"));
  fs::create_directory_symlink(base::FsPath(shared.OpenclawDir), base::FsPath(appDir + "/openclaw"));
  testsupport::ReleaseHost host;
  testsupport::WriteFileOrDie(appDir + "/config/settings.json",
                              nlohmann::json{{"backend", "cpu"}, {"defaultModel", "Qwen3.5-0.8B-GGUF"}, {"releaseHost", host.url()}}
                                  .dump());

  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home, "USERPROFILE=" + home,
                                        "LOCALAPPDATA=" + root.Join("local")};
  auto installed = platform::RunCommand(
      {.exe = install + "/TolvaneNimboDrovet", .args = {"--ci-install"}, .env = env, .merge_stderr = true});
  ASSERT_TRUE(installed && installed->exit_code == 0) << (installed ? installed->output : installed.error().Message());
  const std::string cli = root.Join("local/lemonade_server/lemonade");
  auto pulled = platform::RunCommand({.exe = cli, .args = {"pull", "Qwen3.5-0.8B-GGUF"}, .env = env});
  ASSERT_TRUE(pulled && pulled->exit_code == 0);

  // What runs when the user uninstalls: the server and our Node.js.
  auto server = platform::Child::Start({.exe = root.Join("local/lemonade_server/lemond"), .env = env});
  auto node = platform::Child::Start({.exe = install + "/node/node", .args = {"-e", "setInterval(() => {}, 1000)"}});
  ASSERT_TRUE(server && node);
  ASSERT_TRUE(testsupport::Eventually([] { return net::DialTCP("127.0.0.1", 13305, 300ms).has_value(); }));

  auto run = platform::RunCommand(
      {.exe = install + "/Uninstall", .args = {"--silent", "--with-lemonade"}, .env = env, .merge_stderr = true});
  ASSERT_TRUE(run) << run.error().Message();
  EXPECT_EQ(run->exit_code, 0) << run->output;
  EXPECT_THAT(run->output, HasSubstr("[INFO] model removed (ledger): Qwen3.5-0.8B-GGUF — "));
  EXPECT_EQ(testsupport::WaitAtMost(*server, std::chrono::seconds(60), "server").value_or(0), -1);
  EXPECT_EQ(testsupport::WaitAtMost(*node, std::chrono::seconds(60), "node").value_or(0), -1);
  ASSERT_TRUE(testsupport::Eventually([&] { return !base::Exists(install); }, 30s)) << run->output;
  ASSERT_TRUE(uninstalltest::DeletionEnded(home)) << ::testing::PrintToString(testsupport::processesMentioning(home));

  // npm's own log and update check land in the user's npm folder, which
  // is shared with the user's own npm and so not ours to delete.
  auto after = uninstalltest::Take(root.path());
  std::erase_if(after, [&](const auto& entry) { return entry.first.starts_with("home/.npm/") && !before.contains(entry.first); });
  EXPECT_THAT(uninstalltest::Diff(before, after), IsEmpty()) << run->output;
  // The agent tree the data folder linked to is not ours to delete.
  EXPECT_TRUE(base::Exists(shared.OpenclawDir + "/.complete"));
}

}  // namespace
