// The desktop program started as a user would: log file and rotation, the
// single-instance rule, the layout through a symbolic link, the self-test
// switches, and a clean exit on SIGTERM.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/started_children.h"
#include "base/context.h"
#include "base/files.h"
#include "lemonade/client.h"
#include "platform/environment.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "singleton/singleton.h"
#include "testing/support.h"
#include "page_probe.h"
#include "stack_support.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

std::string programPath() { return testsupport::SiblingExecutable("TolvaneNimboDrovet"); }

class DesktopStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real lock is machine-wide: a running copy of the program would
    // make these results meaningless.
    auto probe = platform::InstanceLock::TryAcquire(singleton::kMutexName);
    if (!probe || !probe->has_value()) {
      TND_SKIP_UNLESS_CI("another Tolvane Nimbo Drovet holds the instance lock");
    }
    // The user's browser: records each address it is asked to open.
    testsupport::WriteFileOrDie(dir_.Join("bin/xdg-open"),
                                "#!/bin/sh\necho \"$1\" >> '" + dir_.Join("opened.txt") + "'\n");
    std::filesystem::permissions(base::FsPath(dir_.Join("bin/xdg-open")), std::filesystem::perms::owner_all);
  }

  std::vector<std::string> Env() const {
    return {"LOCALAPPDATA=" + dir_.Join("local"),
            "USERPROFILE=" + dir_.Join("home"), "HOME=" + dir_.Join("home"),
            "PATH=" + dir_.Join("bin") + ":/usr/bin:/bin"};
  }
  std::string LogPath() const { return dir_.Join("local/Tolvane/Openclaw/logs/app.log"); }
  std::string Log() const { return base::ReadFile(LogPath()).value_or(""); }
  std::vector<std::string> Opened() const {
    std::vector<std::string> lines;
    std::istringstream in(base::ReadFile(dir_.Join("opened.txt")).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The stand-in as the home's installed LLM server.
  void InstallStandinServer() {
    ASSERT_TRUE(base::MakeDirs(dir_.Join("local")));
    std::filesystem::create_directory_symlink(
        base::FsPath(base::JoinPath({base::DirName(programPath()), "standin"})),
        base::FsPath(dir_.Join("local/lemonade_server")));
  }

  base::Result<platform::Child> Start(const std::string& exe,
                                      std::vector<std::string> args = {}) {
    return platform::Child::Start({.exe = exe, .args = std::move(args), .env = Env()});
  }

  testsupport::TempDir dir_;
};

// A second start asks the first to show its pages again (here: a fresh
// one-time address for the browser), says so and exits 0.
TEST_F(DesktopStartupTest, SecondInstanceShowsTheFirstAndExitsAndFirstStopsCleanly) {
  // A log one byte over the limit is rotated, replacing app.log.1.
  testsupport::WriteFileOrDie(LogPath() + ".1", "old");
  testsupport::WriteFileOrDie(LogPath(), "");
  std::filesystem::resize_file(base::FsPath(LogPath()), 8388609);

  auto first = Start(programPath());
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(testsupport::Eventually([&] { return Log().find("shell: serving the pages") != std::string::npos; }))
      << Log();
  EXPECT_EQ(std::filesystem::file_size(base::FsPath(LogPath() + ".1")), 8388609u);
  // The build lays the bundled Node.js and its manifest beside the
  // program: they agree (other Node.js installs may still be reported).
  EXPECT_THAT(Log(), Not(HasSubstr("skipping verify")));
  EXPECT_THAT(Log(), Not(HasSubstr("node_missing")));
  EXPECT_THAT(Log(), Not(HasSubstr("node_version_drift")));

  ASSERT_TRUE(testsupport::Eventually([&] { return Opened().size() == 1; }));
  // The show channel opens with the shell's start-up hook.
  ASSERT_TRUE(testsupport::Eventually([&] { return base::Exists(dir_.Join("local/Tolvane/Openclaw/instance.json")); }));

  auto out = platform::OutputFile::OpenAppend(dir_.Join("second.txt"));
  ASSERT_TRUE(out);
  auto second = platform::Child::Start({.exe = programPath(), .env = Env(), .output = &*out});
  ASSERT_TRUE(second);
  auto second_exit = testsupport::WaitAtMost(*second, std::chrono::seconds(60), "second");
  ASSERT_TRUE(second_exit);
  EXPECT_EQ(*second_exit, 0);
  EXPECT_THAT(Log(), HasSubstr("another Tolvane Nimbo Drovet instance is already "
                               "running; exiting"));
  EXPECT_THAT(Log(), HasSubstr("asked the running instance to show its window"));
  EXPECT_THAT(base::ReadFile(dir_.Join("second.txt")).value_or(""),
              HasSubstr("Tolvane Nimbo Drovet is already running; its window has been brought up."));
  ASSERT_TRUE(testsupport::Eventually([&] { return Opened().size() == 2; }));
  EXPECT_THAT(Opened()[1], ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/\\?code=[0-9a-f]+"));
  EXPECT_NE(Opened()[0], Opened()[1]);

  ASSERT_TRUE(first->Terminate());
  auto first_exit = testsupport::WaitAtMost(*first, std::chrono::seconds(60), "first");
  ASSERT_TRUE(first_exit);
  EXPECT_EQ(*first_exit, 0);

  // The lock went with the first instance, and so did its instance file.
  EXPECT_FALSE(base::Exists(dir_.Join("local/Tolvane/Openclaw/instance.json")));
  auto relock = platform::InstanceLock::TryAcquire(singleton::kMutexName);
  ASSERT_TRUE(relock);
  EXPECT_TRUE(relock->has_value());
}

// The desktop's opener may start the browser in the background and exit at
// once: that browser is the user's, and lives on after the opener has been
// reaped and after the program has ended.
TEST_F(DesktopStartupTest, WhatTheOpenerStartsOutlivesItAndTheProgram) {
  testsupport::WriteFileOrDie(dir_.Join("bin/xdg-open"),
                              "#!/bin/sh\necho $$ > '" + dir_.Join("opener.pid") + "'\nsleep 300 &\necho $! > '" +
                                  dir_.Join("browser.pid") + "'\n");
  std::filesystem::permissions(base::FsPath(dir_.Join("bin/xdg-open")), std::filesystem::perms::owner_all);
  auto app = Start(programPath());
  ASSERT_TRUE(app) << app.error().Message();
  const auto pidIn = [&](const char* name) { return std::atoi(base::ReadFile(dir_.Join(name)).value_or("0").c_str()); };
  ASSERT_TRUE(testsupport::Eventually([&] { return pidIn("browser.pid") > 0; })) << Log();
  const int opener = pidIn("opener.pid");
  const int browser = pidIn("browser.pid");
  // Reaped: the moment the opener's group used to be ended with it.
  ASSERT_TRUE(testsupport::Eventually([&] { return !base::Exists("/proc/" + std::to_string(opener)); }, 5s));
  EXPECT_FALSE(testsupport::Eventually([&] { return !platform::IsProcessRunning(browser); }, 500ms))
      << "the browser the opener started was ended with it";
  ASSERT_TRUE(app->Terminate());
  EXPECT_EQ(testsupport::WaitAtMost(*app, std::chrono::seconds(60), "app").value_or(-2), 0);
  EXPECT_FALSE(testsupport::Eventually([&] { return !platform::IsProcessRunning(browser); }, 500ms))
      << "the browser the opener started was ended with the program";
  ::kill(browser, SIGKILL);
}

TEST_F(DesktopStartupTest, BrokenSettingsFallBackToDefaults) {
  testsupport::WriteFileOrDie(dir_.Join("local/Tolvane/Openclaw/config/settings.json"),
                              R"({"defaultModel": 5})");
  auto app = Start(programPath());
  ASSERT_TRUE(app);
  ASSERT_TRUE(testsupport::Eventually([&] { return Log().find("shell: serving the pages") != std::string::npos; }));
  EXPECT_THAT(Log(), HasSubstr("settings load failed (settings: defaultModel is a number, "
                               "not a string) — using defaults"));
  ASSERT_TRUE(app->Terminate());
  EXPECT_EQ(testsupport::WaitAtMost(*app, std::chrono::seconds(60), "app").value_or(-2), 0);
}

TEST_F(DesktopStartupTest, InstallFolderIsTheSymbolicLinkTarget) {
  const std::string real_dir = dir_.Join("release");
  ASSERT_TRUE(base::MakeDirs(real_dir));
  const std::string real = base::JoinPath({real_dir, "TolvaneNimboDrovet"});
  std::filesystem::copy_file(base::FsPath(programPath()), base::FsPath(real));
  testsupport::WriteFileOrDie(base::JoinPath({real_dir, "manifest.json"}), "{broken");
  ASSERT_TRUE(base::MakeDirs(dir_.Join("links")));
  const std::string link = dir_.Join("links/tnd");
  std::filesystem::create_symlink(base::FsPath(real), base::FsPath(link));

  auto app = Start(link);
  ASSERT_TRUE(app);
  const std::string failed = "manifest: load failed (manifest parse " + real_dir + "/manifest.json: ";
  EXPECT_TRUE(testsupport::Eventually([&] { return Log().find(failed) != std::string::npos; })) << Log();
  ASSERT_TRUE(app->Terminate());
  EXPECT_EQ(testsupport::WaitAtMost(*app, std::chrono::seconds(60), "app").value_or(-2), 0);
}

// The window's libraries (GTK, WebKit, the tray's) come with the tray's and
// the window's modules, loaded only when there is a display; a program
// unpacked without the window's module still serves its pages, to the
// browser, and says why.
TEST_F(DesktopStartupTest, TheWindowLibrariesLoadOnlyWithTheWindow) {
  auto headless = Start(programPath());
  ASSERT_TRUE(headless);
  ASSERT_TRUE(testsupport::Eventually([&] { return Log().find("shell: serving the pages") != std::string::npos; }));
  const std::string maps = base::ReadFile(fmt::format("/proc/{}/maps", headless->Pid())).value_or("");
  ASSERT_THAT(maps, HasSubstr("libstdc++"));
  for (const char* library : {"libgtk-3", "libwebkit2gtk", "libayatana-appindicator", "tnd-tray.so", "tnd-window.so"}) {
    EXPECT_THAT(maps, Not(HasSubstr(library)));
  }
  ASSERT_TRUE(headless->Terminate());
  EXPECT_EQ(testsupport::WaitAtMost(*headless, std::chrono::seconds(60), "headless").value_or(-2), 0);

  const std::string alone = dir_.Join("alone/TolvaneNimboDrovet");
  ASSERT_TRUE(base::MakeDirs(dir_.Join("alone")));
  std::filesystem::copy_file(base::FsPath(programPath()), base::FsPath(alone));
  std::vector<std::string> env = Env();
  env.push_back("DISPLAY=:97");
  ASSERT_TRUE(base::WriteFileAtomic(LogPath(), ""));
  const size_t opened = Opened().size();
  auto withoutModule = platform::Child::Start({.exe = alone, .env = env});
  ASSERT_TRUE(withoutModule);
  ASSERT_TRUE(testsupport::Eventually([&] { return Log().find("shell: serving the pages") != std::string::npos; }))
      << Log();
  EXPECT_THAT(Log(), HasSubstr("window: none (no window module " + dir_.Join("alone/tnd-window.so") + ")"));
  EXPECT_TRUE(testsupport::Eventually([&] { return Opened().size() == opened + 1; })) << "the pages open in the browser";
  ASSERT_TRUE(withoutModule->Terminate());
  EXPECT_EQ(testsupport::WaitAtMost(*withoutModule, std::chrono::seconds(60), "withoutModule").value_or(-2), 0);
}

// The program's own server address is fixed (the server's port), so this
// test needs that port free.
TEST_F(DesktopStartupTest, HeadlessStartBringsTheInstalledServerUpAndStopsItOnSigterm) {
  const auto server = lemonade::New("http://127.0.0.1:13305");
  if (server->Version(*base::Context::Background())) TND_SKIP_UNLESS_CI("something answers on 13305");
  ASSERT_NO_FATAL_FAILURE(InstallStandinServer());

  auto app = Start(programPath());
  ASSERT_TRUE(app);
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return Log().find("prewarmLemonade: LemonadeServer spawned + ready") != std::string::npos; },
      20s))
      << Log();
  // Up, and refusing a caller without this run's key (the test has none).
  auto version = server->Version(*base::Context::Background());
  ASSERT_FALSE(version);
  EXPECT_TRUE(version.error().Is(lemonade::ErrForeignKey)) << version.error().Message();
  EXPECT_THAT(Log(), Not(HasSubstr("prewarmLemonade: Start failed")));
  // What it started is on record while it runs, and off it once stopped.
  const std::string record = app::StartedChildrenPath(dir_.Join("local/Tolvane/Openclaw"));
  const auto started = app::LoadStartedChildren(record);
  ASSERT_EQ(started.size(), 1u) << base::ReadFile(record).value_or("");
  EXPECT_EQ(started[0].what, "LLM server");
  EXPECT_EQ(platform::IdentifyProcess(started[0].pid), started[0].identity);
  EXPECT_TRUE(started[0].identity.exe.ends_with("/lemond")) << started[0].identity.exe;

  ASSERT_TRUE(app->Terminate());
  EXPECT_EQ(testsupport::WaitAtMost(*app, std::chrono::seconds(60), "app").value_or(-2), 0);
  EXPECT_TRUE(app::LoadStartedChildren(record).empty());
  auto after = server->Version(*base::Context::Background());
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().Is(lemonade::ErrUnavailable)) << "the server child must stop with us";
}

// What an earlier run left running when it was killed is ended at the
// next start, and a program killed outright (SIGKILL: no handler, no
// stop) leaves nothing of its own behind.
TEST_F(DesktopStartupTest, TheNextStartEndsLeftoversAndAKilledProgramLeavesNothing) {
  const auto server = lemonade::New("http://127.0.0.1:13305");
  if (server->Version(*base::Context::Background())) TND_SKIP_UNLESS_CI("something answers on 13305");
  ASSERT_NO_FATAL_FAILURE(InstallStandinServer());
  // The earlier run's server (on a port of its own) and gateway.
  std::vector<std::string> env = Env();
  env.push_back("STANDIN_PORT=0");
  auto oldServer = platform::Child::Start(
      {.exe = dir_.Join("local/lemonade_server/lemond"), .env = env, .outlives_us = true});
  ASSERT_TRUE(oldServer) << oldServer.error().Message();
  auto oldGateway = platform::Child::Start(
      {.exe = base::JoinPath({base::DirName(programPath()), "node", "node"}),
       .args = {"-e", "setInterval(() => {}, 1000)", "openclaw-gateway"}, .env = Env(), .outlives_us = true});
  ASSERT_TRUE(oldGateway) << oldGateway.error().Message();
  // As the killed run recorded them.
  ASSERT_TRUE(testsupport::Eventually([&] {
    return platform::IdentifyProcess(oldServer->Pid()) && platform::IdentifyProcess(oldGateway->Pid());
  }));
  ASSERT_TRUE(app::SaveStartedChildren(
      app::StartedChildrenPath(dir_.Join("local/Tolvane/Openclaw")),
      {{"LLM server", oldServer->Pid(), *platform::IdentifyProcess(oldServer->Pid())},
       {"gateway", oldGateway->Pid(), *platform::IdentifyProcess(oldGateway->Pid())}}));

  auto app = Start(programPath());
  ASSERT_TRUE(app);
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return Log().find("prewarmLemonade: LemonadeServer spawned + ready") != std::string::npos; }, 20s))
      << Log();
  EXPECT_THAT(Log(), HasSubstr(fmt::format("ended a leftover LLM server (pid {}) from an earlier run", oldServer->Pid())));
  EXPECT_THAT(Log(), HasSubstr(fmt::format("ended a leftover gateway (pid {}) from an earlier run", oldGateway->Pid())));
  EXPECT_TRUE(testsupport::WaitAtMost(*oldServer, std::chrono::seconds(60), "oldServer"));
  EXPECT_TRUE(testsupport::WaitAtMost(*oldGateway, std::chrono::seconds(60), "oldGateway"));
  ASSERT_FALSE(testsupport::processesMentioning(dir_.path()).empty()) << "the program and its server run";

  ASSERT_EQ(::kill(app->Pid(), SIGKILL), 0);
  (void)app->Wait();
  EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::processesMentioning(dir_.path()).empty(); }, 2s))
      << ::testing::PrintToString(testsupport::processesMentioning(dir_.path()));
  EXPECT_TRUE(testsupport::Eventually([&] { return !server->Version(*base::Context::Background()); }));
}

// A server the user started by hand from the program's own server folder
// is no leftover of ours: a start in the usual mode reuses it, ten starts
// with it chosen as the user's own server leave it running, and so does
// each stop.
TEST_F(DesktopStartupTest, AServerStartedByHandFromOurFolderOutlivesStartsAndStops) {
  const auto server = lemonade::New("http://127.0.0.1:13305");
  if (server->Version(*base::Context::Background())) TND_SKIP_UNLESS_CI("something answers on 13305");
  ASSERT_NO_FATAL_FAILURE(InstallStandinServer());
  auto byHand = platform::Child::Start(
      {.exe = dir_.Join("local/lemonade_server/lemond"), .env = Env(), .outlives_us = true});
  ASSERT_TRUE(byHand) << byHand.error().Message();
  ASSERT_TRUE(testsupport::Eventually([&] { return server->Version(*base::Context::Background()).has_value(); }));
  const auto startAndStop = [&](std::string_view waitFor) {
    const std::size_t before = Log().size();
    auto app = Start(programPath());
    ASSERT_TRUE(app);
    ASSERT_TRUE(testsupport::Eventually([&] { return Log().find(waitFor, before) != std::string::npos; }, 20s))
        << Log().substr(before);
    ASSERT_TRUE(app->Terminate());
    EXPECT_EQ(testsupport::WaitAtMost(*app, std::chrono::seconds(60), "app").value_or(-2), 0);
    EXPECT_THAT(Log().substr(before), Not(HasSubstr("ended a leftover")));
    EXPECT_TRUE(platform::IsProcessRunning(byHand->Pid()));
  };
  startAndStop("prewarmLemonade: LemonadeServer was already running — reusing");
  ASSERT_TRUE(base::WriteFileAtomic(dir_.Join("local/Tolvane/Openclaw/config/settings.json"),
                                    R"({"serverMode":"external","serverURL":"http://127.0.0.1:13305",)"
                                    R"("serverDialect":"lemonade"})"));
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(startAndStop("LLM server: the user's own at http://127.0.0.1:13305"));
  }
  EXPECT_TRUE(server->Version(*base::Context::Background())) << "the server the user started stopped answering";
}

// Without a display the program serves its pages to the browser: the
// address it prints (with its token) opens a working page in Chromium.
TEST_F(DesktopStartupTest, WithoutADisplayThePagesWorkInABrowser) {
  ASSERT_TRUE(base::Exists("/usr/bin/chromium")) << "scripts/setup.sh installs chromium";
  auto out = platform::OutputFile::OpenAppend(dir_.Join("stdout.txt"));
  ASSERT_TRUE(out);
  auto app = platform::Child::Start({.exe = programPath(), .env = Env(), .output = &*out});
  ASSERT_TRUE(app);
  std::string address;
  ASSERT_TRUE(testsupport::Eventually([&] {
    const std::string text = base::ReadFile(dir_.Join("stdout.txt")).value_or("");
    const auto at = text.find("http://127.0.0.1:");
    if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
    address = text.substr(at, text.find('\n', at) - at);
    return true;
  }));
  EXPECT_THAT(address, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/\\?token=[0-9a-f]{64}"));
  EXPECT_THAT(Log(), Not(HasSubstr(address.substr(address.find("token=") + 6)))) << "the token stays out of the log";

  // A fresh home: the page opens on the risk warning, filled by the program.
  auto page = testsupport::OpenPage({.url = address,
                                     .wait = "document.getElementById('warning-overlay').open",
                                     .screenshot = testsupport::ArtifactPath("browser-shell-page.png"),
                                     .script = "document.getElementById('warning-title').textContent"});
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_THAT(*page, HasSubstr("\"Important: please read and acknowledge before installing\""));

  ASSERT_TRUE(app->Terminate());
  EXPECT_EQ(testsupport::WaitAtMost(*app, std::chrono::seconds(60), "app").value_or(-2), 0);
}

// A smoke run on a machine without the server: the start fails, the
// result file says so, the exit code names it, and no window or log file
// of the desktop program appears.
TEST_F(DesktopStartupTest, ASmokeRunWithoutTheServerEndsAtTheStart) {
  const std::string out = dir_.Join("out.txt");
  auto file = platform::OutputFile::OpenAppend(out);
  ASSERT_TRUE(file);
  auto run = platform::Child::Start({.exe = programPath(),
                                     .args = {"--ci-smoke", "--probe-timeout", "x"},
                                     .env = Env(),
                                     .output = &*file});
  ASSERT_TRUE(run);
  EXPECT_EQ(testsupport::WaitAtMost(*run, std::chrono::seconds(60), "run").value_or(-2), 30);
  const std::string printed = testsupport::ReadFileOrDie(out);
  EXPECT_THAT(printed, HasSubstr("[CI] StartLifecycle failed: "));
  EXPECT_THAT(printed, HasSubstr("[CI] result=fail failed_hop=lifecycle-start exit_code=30"));
  const std::string result = testsupport::ReadFileOrDie(dir_.Join("local/Tolvane/Openclaw/ci/smoke-result.json"));
  EXPECT_THAT(result, HasSubstr("\"failed_hop\": \"lifecycle-start\""));
  EXPECT_FALSE(base::Exists(LogPath()));
}

}  // namespace
