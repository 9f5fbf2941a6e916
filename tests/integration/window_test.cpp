// The real WebKitGTK window under Xvfb: its title and size, a page script
// calling through the bridge and receiving an event, closing that only
// hides it; and the program itself showing its pages (brought back by a
// second start), with a screenshot saved to build/test-artifacts.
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
#include "gtkdesktop/desktop_module.h"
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

// A page of the test's own over the program's real bridge module (from the
// sources: the program embeds it bundled into its one script).
const assets::Asset* testPages(std::string_view path) {
  static const std::string bridge = testsupport::ReadFileOrDie(TND_SOURCE_DIR "/frontend/src/bridge.js");
  static const assets::Asset bridgeAsset{"/assets/bridge.js", "text/javascript; charset=utf-8", bridge};
  if (path == "/assets/bridge.js") return &bridgeAsset;
  // The page's script is a file of its own: the content policy runs no
  // inline script.
  static const std::string script = R"(import { call, on, pageReady } from './bridge.js';
const echoed = await call('Echo', 'hello');
try { await call('Fail'); } catch (e) { await call('Report', 'rejected:' + e); }
// What a hostile script in the page would try: a frame, and sending the
// user elsewhere without a click (window.open without one WebKit blocks
// itself), here while the program's event runs, which WebKit runs as a
// gesture.
on('test:event', (p) => {
  call('Report', 'event:' + JSON.stringify(p));
  location.href = 'https://example.com/away';
});
document.addEventListener('securitypolicyviolation', (e) => call('Report', 'csp:' + e.effectiveDirective));
pageReady();
const frame = document.createElement('iframe');
frame.src = 'tnd://app/index.html';
document.body.appendChild(frame);
await call('Report', 'echo:' + JSON.stringify(echoed));
)";
  static const assets::Asset scriptAsset{"/assets/test.js", "text/javascript; charset=utf-8", script};
  if (path == "/assets/test.js") return &scriptAsset;
  static const std::string page = R"(<!doctype html><html><head><meta charset="utf-8">
<script type="module" src="assets/test.js"></script></head><body style="background:#1b2636;color:#fff"><h1>Window test</h1></body></html>)";
  static const assets::Asset index{"/index.html", "text/html; charset=utf-8", page};
  if (path == "/index.html") return &index;
  return assets::Find(path);
}

using WindowTest = desktoptest::DesktopSession;

TEST_F(WindowTest, PageCallsGetAnswersEventsArriveAndCloseOnlyHides) {
  testsupport::LogCapture log;
  // The window as its own process runs it, here in the test's process.
  auto module = gtkdesktop::LoadWindowModule();
  ASSERT_TRUE(module) << module.error().Message();
  auto window = (*module)->newWindowShell({.find = testPages});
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
      return std::ranges::count(log.Messages(), "window: navigation to https://example.com/away refused") == 1;
    })) << ::testing::PrintToString(log.Messages());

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
