#include "program/desktop.h"
#include "program/demo_host.h"
#include "program/wiring.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "bridge/bridge.h"
#include "browsershell/browser_shell.h"
#include "tray/controller.h"
#include "tray/tray.h"
#include "windowshell/windowshell.h"
#include "app/log_file.h"
#include "app/manifest_drift.h"
#include "base/files.h"
#include "base/log.h"
#include "platform/environment.h"
#include "platform/signals.h"
#include "shell/host.h"
#include "singleton/show_channel.h"
#include "singleton/singleton.h"

namespace program {
namespace {

std::string adapterOrigin() { return fmt::format("http://127.0.0.1:{}", kAdapterPort); }

// The window where there is a display to put it on; the browser shell
// where there is none, where this build has no window, or when asked for
// (TND_SHELL=browser).
bool windowWanted() {
  return platform::GetEnvOr("TND_SHELL") != "browser" && windowshell::DisplayAvailable();
}

// How long a window closed to the tray keeps its page: 30 s, so that a
// quick reopen is instant; TND_WINDOW_RELEASE_AFTER_MS says otherwise
// (the tests, which wait for the release).
std::chrono::milliseconds windowReleaseAfter() {
  const std::string asked = platform::GetEnvOr("TND_WINDOW_RELEASE_AFTER_MS");
  int ms = 0;
  const auto [end, ec] = std::from_chars(asked.data(), asked.data() + asked.size(), ms);
  if (asked.empty() || ec != std::errc() || end != asked.data() + asked.size() || ms < 0) {
    return std::chrono::seconds(30);
  }
  return std::chrono::milliseconds(ms);
}

std::shared_ptr<shell::Host> chooseHost(const openclaw::Paths& paths, bool* windowed) {
  if (windowWanted()) {
    if (auto window = windowshell::NewWindowShell({.connectTo = {adapterOrigin()},
                                                   .profileDir = base::JoinPath({paths.AppDir, "browser-profile"}),
                                                   .releaseAfter = windowReleaseAfter(),
                                                   .logFile = app::LogFilePath(paths.AppDir)})) {
      base::Logf("shell: showing the window");
      *windowed = true;
      return window;
    }
  }
  base::Logf("shell: serving the pages to the browser");
  *windowed = false;
  return std::make_shared<browsershell::BrowserShell>(browsershell::Options{.connectTo = {adapterOrigin()}});
}

// The tray beside the window where the window's loop serves both; none
// beside the browser shell there, where the page is the way back. A tray
// with a thread of its own is always there.
std::unique_ptr<tray::TrayController> startTray(app::App& app, bool windowed) {
  std::string whyNot = "the pages are in the browser";
  const bool wanted = windowed || !tray::NeedsWindowLoop();
  std::shared_ptr<tray::Tray> icon = wanted ? tray::NewSystemTray(&whyNot) : nullptr;
  if (!icon) {
    base::Logf("tray: none ({}); the page is the way back", whyNot);
    return nullptr;
  }
  auto controller = std::make_unique<tray::TrayController>(app, std::move(icon));
  if (auto started = controller->Start(); !started) {
    base::Logf("tray: none ({}); the page is the way back", started.error());
    return nullptr;
  }
  return controller;
}

// Demo mode's release host, started before the App is wired; null (with
// the reason logged and printed) when it cannot serve.
std::unique_ptr<DemoReleaseHost> startDemoHost(const openclaw::Paths& paths) {
  // Children started from here on (the LLM server) see it: the stand-in
  // then marks its unscripted answers as the demo's. Set before the host's
  // threads start.
  platform::SetEnv("TND_DEMO", "1");
  auto host = DemoReleaseHost::Start(DemoReleaseRoot(paths.InstallDir));
  if (!host) {
    base::Logf("demo: {} — exiting", host.error());
    std::fprintf(stderr, "Demo mode needs the release folder's demo release: %s\n", host.error().Message().c_str());
    return nullptr;
  }
  base::Logf("demo: the LLM server is the {}, installed from {}", app::kDemoServerNote, (*host)->URL());
  std::printf("Demo mode: the LLM server is a stand-in with scripted answers and no model weights.\n");
  std::fflush(stdout);
  return std::move(*host);
}

// A second start brings up the running instance's window rather than
// doing nothing the user can see.
void showRunningInstance(const openclaw::Paths& paths) {
  if (auto asked = singleton::AskToShow(paths.AppDir); !asked) {
    base::Logf("the running instance did not take the request to show its window: {}", asked.error());
    std::printf("Tolvane Nimbo Drovet is already running (its window could not be brought up: %s).\n",
                asked.error().Message().c_str());
  } else {
    base::Logf("asked the running instance to show its window");
    std::printf("Tolvane Nimbo Drovet is already running; its window has been brought up.\n");
  }
  std::fflush(stdout);
}

}  // namespace

void RunDesktop(const openclaw::Paths& paths, bool demo) {
  // Before any thread starts (it may change the environment).
  if (windowWanted()) windowshell::PrepareEnvironment();
  std::FILE* log = app::setupLogFile(paths.AppDir);

  auto acquired = singleton::Acquire(singleton::kMutexName);
  if (!acquired) base::Logf("singleton acquire error: {}", acquired.error());
  if (!acquired || !*acquired) {
    base::Logf("another Tolvane Nimbo Drovet instance is already running; exiting");
    showRunningInstance(paths);
    app::closeLogFile(log);
    return;
  }

  std::unique_ptr<DemoReleaseHost> demoHost;
  if (demo && !(demoHost = startDemoHost(paths))) {
    singleton::Release();
    app::closeLogFile(log);
    return;
  }

  const std::string settings_path = SettingsPath(paths);
  app::App app;
  WireApp(app, paths, LoadSettings(settings_path), settings_path, true);
  // The instance lock is ours: whatever of ours still runs is an earlier
  // run's, killed before it could stop it.
  app.EndLeftovers();
  // Its checks run programs (node --version): they log beside the start
  // rather than hold the window up. Started once the environment is set
  // (the demo host sets it) and the leftovers are ended (their search
  // would take the check's own node for one).
  std::jthread driftCheck([&paths](std::stop_token stop) {
    manifest::SystemRunner probes(std::move(stop));
    app::logManifestDrift(paths.InstallDir, probes);
  });
  if (demoHost) app.withDemoReleaseHost(demoHost->URL());

  bool windowed = false;
  const std::shared_ptr<shell::Host> host = chooseHost(paths, &windowed);
  // Registered before the shell runs, on this thread, whose loop the
  // window shell runs for the tray.
  std::unique_ptr<tray::TrayController> trayMenu = startTray(app, windowed);
  // A second start asks, through this channel, for the window; it opens
  // once the shell is up and closes when its loop has ended (set on the
  // start-up hook's thread, which every shell joins before the shutdown
  // hook runs).
  std::unique_ptr<singleton::ShowChannel> showChannel;
  const shell::Hooks hooks{
      .startup =
          [&app, &showChannel, &paths](std::shared_ptr<shell::Shell> ctx) {
            auto channel = singleton::ShowChannel::Start(paths.AppDir, [ctx] { ctx->Show(); });
            if (!channel) base::Logf("{} — a second start cannot show this window", channel.error());
            if (channel) showChannel = std::move(*channel);
            app.startup(std::move(ctx));
          },
      // No show request is taken once the loop has ended.
      .shutdown =
          [&app, &showChannel] {
            showChannel.reset();
            app.shutdown();
          },
      .beforeClose = [&app] { return app.beforeClose(); },
      .mayRelease = [&app] { return app.windowMayBeReleased(); },
      .painted = [&app] { app.pagePainted(); },
  };
  if (windowed) app.HoldLaunchStartUntilPainted(std::chrono::seconds(2));
  bridge::Bridge bridge(app);

  // A termination request (Ctrl+C, SIGTERM, the session ending) quits the
  // shell as the tray's Quit would; the shutdown hook stops the stack.
  std::atomic<bool> ended{false};
  std::thread terminator([&] {
    platform::WaitForTermination();
    if (ended) return;
    base::Logf("termination requested — exiting");
    host->Quit();
  });
  if (auto ran = host->Run(shell::WindowOptions{}, hooks, bridge.AsDispatch()); !ran) {
    base::Logf("Error: {}", ran.error());
  }
  ended = true;
  platform::RequestTermination();
  terminator.join();
  if (trayMenu) trayMenu->Stop();

  if (demoHost) demoHost->Stop();

  driftCheck.request_stop();  // a probe still running is killed, not waited for
  driftCheck.join();
  singleton::Release();
  app::closeLogFile(log);
}

}  // namespace program
