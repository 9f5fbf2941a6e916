// The real WebKitGTK window under Xvfb, in its own process: its title and
// size, a page script calling through the bridge, receiving an event and
// asking for a file, closing that only hides it; and the program itself
// showing its pages (brought back by a second start), with a screenshot
// saved to build/test-artifacts.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "desktop_session.h"
#include "page_probe.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "stack_support.h"
#include "testing/support.h"
#include "net/client.h"
#include "openclaw/paths.h"
#include "shared_agent.h"
#include "windowshell/windowshell.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using ::testing::HasSubstr;

using WindowTest = desktoptest::DesktopSession;

// The window in its own process (this test program started as it, with the
// test's page): page calls and their answers, an event, the file dialog and
// the close all cross between the two processes.
TEST_F(WindowTest, PageCallsGetAnswersEventsArriveAndCloseOnlyHides) {
  testsupport::TempDir dir;
  const std::string windowLog = dir.Join("window.log");
  const std::string pem = dir.Join("picked.pem");
  testsupport::WriteFileOrDie(pem, "not looked at here");
  auto window = windowshell::NewWindowShell({.logFile = windowLog});
  ASSERT_TRUE(window);
  std::mutex mu;
  std::vector<std::string> reports;  // guarded by mu
  const auto reported = [&](const std::string& what) {
    return testsupport::Eventually(
        [&] {
          std::lock_guard lock(mu);
          return std::find(reports.begin(), reports.end(), what) != reports.end();
        },
        30s);
  };
  std::atomic<int> closes{0}, shutdowns{0};
  std::promise<std::shared_ptr<shell::Shell>> started;
  const shell::Hooks hooks{
      .startup = [&](std::shared_ptr<shell::Shell> ctx) { started.set_value(std::move(ctx)); },
      .shutdown = [&] { ++shutdowns; },
      .beforeClose =
          [&] {
            ++closes;
            window->Hide();
            return true;
          },
  };
  const shell::Dispatch dispatch = [&](std::string_view name, const Json& args) -> base::Result<Json> {
    if (name == "Echo") return Json{{"echo", args}};
    if (name == "Pick") {
      auto chosen = window->OpenFileDialog("Pick a test file");
      if (!chosen) return std::unexpected(chosen.error());
      return Json(*chosen);
    }
    if (name == "Fail") return base::Fail("gateway start: spawn refused");
    if (name == "Report") {
      std::lock_guard lock(mu);
      reports.push_back(args[0].get<std::string>());
      return Json();
    }
    return base::Fail("unknown operation");
  };

  // The test drives the window from a second thread; Run owns this one.
  std::thread driver([&] {
    auto ctx = started.get_future().get();
    EXPECT_TRUE(reported(R"(echo:{"echo":["hello"]})"));
    EXPECT_TRUE(reported("rejected:gateway start: spawn refused"));
    std::thread([&] { ctx->Emit("test:event", Json{{"n", 1}}); }).join();
    EXPECT_TRUE(reported(R"(event:{"n":1})"));
    // The content policy bars frames; scripts cannot send the user anywhere.
    EXPECT_TRUE(reported("csp:frame-src"));
    EXPECT_TRUE(testsupport::Eventually([&] {
      const std::string logged = base::ReadFile(windowLog).value_or("");
      return logged.find("window: navigation to https://example.com/away refused") != std::string::npos;
    })) << base::ReadFile(windowLog).value_or("");

    // The page asks for a file; the dialog shows in the window's process
    // and the path the user typed comes back to the page.
    ctx->Emit("test:pick", std::nullopt);
    const auto xdotool = [&](std::vector<std::string> args) {
      return platform::RunCommand(
          {.exe = "/usr/bin/xdotool", .args = std::move(args), .env = std::vector<std::string>{"DISPLAY=" + x_.display()}});
    };
    std::string dialog;
    EXPECT_TRUE(testsupport::Eventually([&] {
      auto found = xdotool({"search", "--name", "^Pick a test file$"});
      if (!found || found->exit_code != 0) return false;
      dialog = found->output.substr(0, found->output.find('\n'));
      return true;
    }, 15s)) << "no file dialog";
    std::this_thread::sleep_for(500ms);  // its widgets realised
    (void)x_.screenshot(testsupport::ArtifactPath("window-file-dialog.png"));
    auto typed = xdotool({"windowfocus", "--sync", dialog, "key", "--delay", "100", "ctrl+l", "type", "--delay", "20", pem});
    ASSERT_TRUE(typed && typed->exit_code == 0);
    std::this_thread::sleep_for(300ms);
    (void)xdotool({"key", "Return"});
    EXPECT_TRUE(reported("picked:" + pem));

    const std::string info = x_.windowInfo("Tolvane Nimbo Drovet");
    EXPECT_THAT(info, HasSubstr("Width: 900"));
    EXPECT_THAT(info, HasSubstr("Height: 600"));
    EXPECT_THAT(info, HasSubstr("IsViewable"));
    EXPECT_TRUE(testsupport::Eventually(
        [&] { return x_.screenshot(testsupport::ArtifactPath("window-test-page.png")) > 2; }, 10s));

    window->RequestClose();
    EXPECT_TRUE(testsupport::Eventually(
        [&] { return x_.windowInfo("Tolvane Nimbo Drovet").find("IsUnMapped") != std::string::npos; }));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(shutdowns, 0) << "closing the window does not end the program";
    window->Show();
    EXPECT_TRUE(testsupport::Eventually(
        [&] { return x_.windowInfo("Tolvane Nimbo Drovet").find("IsViewable") != std::string::npos; }));
    ctx->Quit();
  });
  auto ran = window->Run({}, hooks, dispatch);
  driver.join();
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(shutdowns, 1);
}

using desktoptest::rssKiB;

TEST_F(WindowTest, TheProgramShowsItsPagesInTheWindow) {
  testsupport::TempDir dir;
  const std::string log = dir.Join("local/Tolvane/Openclaw/logs/app.log");
  const auto launched = std::chrono::steady_clock::now();
  auto app = startProgram(dir);
  ASSERT_TRUE(app);
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return base::ReadFile(log).value_or("").find("window: page loaded") != std::string::npos; }, 30s))
      << base::ReadFile(log).value_or("");
  std::printf("process start to page loaded in the window: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - launched)
                                         .count()));
  EXPECT_THAT(base::ReadFile(log).value_or(""), HasSubstr("shell: showing the window"));
  // The page has asked for the status lights once it shows them.
  const std::string shot = testsupport::ArtifactPath("window-program.png");
  EXPECT_TRUE(testsupport::Eventually([&] { return x_.screenshot(shot) > 50; }, 10s))
      << "the window shows one flat colour: " << shot;
  EXPECT_THAT(x_.windowInfo("Tolvane Nimbo Drovet"), HasSubstr("Width: 900"));

  long web = 0;
  for (const auto& p : testsupport::processesMentioning(dir.path())) {
    if (p.find("WebKitWebProcess") != std::string::npos) web += rssKiB(std::atoi(p.c_str()));
  }
  std::printf("program RSS %ld KiB, its web process %ld KiB\n", rssKiB(app->Pid()), web);

  // Closed with its close button, the window hides; a second start of the
  // program brings it back and exits 0.
  ASSERT_TRUE(x_.closeWindow("Tolvane Nimbo Drovet"));
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return x_.windowInfo("Tolvane Nimbo Drovet").find("IsUnMapped") != std::string::npos; }));
  auto second = startProgram(dir);
  ASSERT_TRUE(second);
  EXPECT_EQ(testsupport::WaitAtMost(*second, std::chrono::seconds(60), "second").value_or(-2), 0);
  EXPECT_THAT(base::ReadFile(log).value_or(""), HasSubstr("asked the running instance to show its window"));
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return x_.windowInfo("Tolvane Nimbo Drovet").find("IsViewable") != std::string::npos; }));

  ASSERT_TRUE(app->Terminate());
  EXPECT_EQ(testsupport::WaitAtMost(*app, std::chrono::seconds(60), "app").value_or(-2), 0);
  EXPECT_THAT(base::ReadFile(log).value_or(""), HasSubstr("termination requested — exiting"));
  EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::processesMentioning(dir.path()).empty(); }))
      << ::testing::PrintToString(testsupport::processesMentioning(dir.path()));
}

// How many pixels of `png` have the colour `hex` (within a small fuzz, for
// anti-aliased text).
long pixelsOf(const std::string& png, const std::string& hex) {
  auto run = platform::RunCommand({.exe = "/usr/bin/convert",
                                   .args = {png, "-fuzz", "4%", "-fill", "black", "+opaque", hex, "-fill", "white",
                                            "-opaque", hex, "-format", "%[fx:mean*w*h]", "info:"}});
  return run && run->exit_code == 0 ? std::atol(run->output.c_str()) : -1;
}

// The program's own pages in WebKitGTK, used by keyboard as a person
// would: the warning gate is passed and remembered, and on a machine with
// the stack installed the ready panel follows with its lights green. The
// stack uses the program's fixed ports.
TEST_F(WindowTest, TheWarningGateAndTheReadyPanelInTheWindow) {
  if (auto busy = testsupport::BusyStackPort()) TND_SKIP_UNLESS_CI("something listens on " + std::to_string(*busy));
  testsupport::TempDir dir;
  const std::string appDir = dir.Join("local/Tolvane/Openclaw");
  // Installed: the agent from the shared tree, the server from the
  // release archive, a small default model.
  openclaw::Paths shared = testsupport::BundledNodePaths();
  ASSERT_NO_FATAL_FAILURE(testsupport::UseSharedAgentTree(shared));
  ASSERT_TRUE(base::MakeDirs(appDir));
  std::filesystem::create_directory_symlink(base::FsPath(shared.OpenclawDir), base::FsPath(appDir + "/openclaw"));
  ASSERT_TRUE(base::MakeDirs(dir.Join("local/lemonade_server")));
  auto unpacked = platform::RunCommand(
      {.exe = "/bin/tar",
       .args = {"-xzf",
                base::JoinPath({testsupport::binDir(), "release-host/lemonade-sdk/lemonade/releases/download/v10.6.0/"
                                                       "lemonade-embeddable-10.6.0-ubuntu-x64.tar.gz"}),
                "--strip-components=1", "-C", dir.Join("local/lemonade_server")},
       .merge_stderr = true});
  ASSERT_TRUE(unpacked && unpacked->exit_code == 0) << (unpacked ? unpacked->output : unpacked.error().Message());
  ASSERT_TRUE(base::WriteFileAtomic(appDir + "/config/settings.json",
                                    R"({"backend": "cpu", "defaultModel": "Qwen3.5-0.8B-GGUF", "toolMode": "read"})"));

  auto app = startProgram(dir);
  ASSERT_TRUE(app);
  const std::string log = appDir + "/logs/app.log";
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return base::ReadFile(log).value_or("").find("window: page loaded") != std::string::npos; }, 30s));
  const std::string warning = testsupport::ArtifactPath("window-warning.png");
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return x_.screenshot(warning) > 50 && pixelsOf(warning, "#ffdf72") > 200; }, 15s))
      << "the warning's strong passages are not drawn: " << warning;

  // Tick the box (it has the focus), Tab to Continue, press it.
  const auto key = [&](std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"mousemove", "450", "300", "key", "--delay", "150"});
    auto run = platform::RunCommand(
        {.exe = "/usr/bin/xdotool", .args = keys, .env = std::vector<std::string>{"DISPLAY=" + x_.display()}});
    return run && run->exit_code == 0;
  };
  ASSERT_TRUE(key({"space", "Tab", "Return"}));
  const std::string ack = appDir + "/config/acknowledged.json";
  ASSERT_TRUE(testsupport::Eventually([&] { return base::Exists(ack); }, 15s)) << "the gate was not passed";
  EXPECT_THAT(testsupport::ReadFileOrDie(ack), HasSubstr("\"warningVersion\": \"v1\""));

  // The stack comes up behind the ready panel: its four lights turn green.
  const std::string ready = testsupport::ArtifactPath("window-ready.png");
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return x_.screenshot(ready) > 50 && pixelsOf(ready, "#4caf50") > 500 && pixelsOf(ready, "#e53935") == 0; },
      120s))
      << "no ready panel with green lights: " << ready << "\n" << base::ReadFile(log).value_or("");

  ASSERT_TRUE(app->Terminate());
  EXPECT_EQ(testsupport::WaitAtMost(*app, std::chrono::seconds(60), "app").value_or(-2), 0);
  EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::processesMentioning(dir.path()).empty(); }, 30s))
      << ::testing::PrintToString(testsupport::processesMentioning(dir.path()));
}

}  // namespace
