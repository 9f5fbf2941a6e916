#include "program/selftest.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/ci_hook.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text_format.h"
#include "ci/phase_tracker.h"
#include "ci/phases.h"
#include "ci/probes.h"
#include "lemonade/api_key.h"
#include "lemonade/config.h"
#include "openclaw/env.h"
#include "openclaw/gateway.h"
#include "platform/environment.h"
#include "program/wiring.h"

namespace program {
namespace {

using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

template <typename... Args>
void say(fmt::format_string<Args...> f, Args&&... args) {
  fmt::print("{}\n", fmt::format(f, std::forward<Args>(args)...));
  std::fflush(stdout);
}

std::int64_t msSince(SystemClock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SystemClock::now() - from).count();
}

std::string hostnameOrEmpty() { return platform::HostName(); }

bool waitForPort(int port, std::chrono::seconds maxWait) {
  const auto until = std::chrono::steady_clock::now() + maxWait;
  while (std::chrono::steady_clock::now() < until) {
    if (ci::ProbePortListening("127.0.0.1", port, 500ms).Status == ci::kOK) return true;
    std::this_thread::sleep_for(500ms);
  }
  return false;
}

void ciShutdownLemonade(app::App& app) {
  const auto lc = app.lemonadeLifecycle();
  if (!lc) return;
  if (lc->Shutdown(10s)) {
    say("[CI] lemonade daemon stopped");
  } else {
    say("[CI] warn: lemonade daemon still answering after 10s shutdown wait");
  }
}

std::string ciDir(const openclaw::Paths& paths) { return base::JoinPath({paths.AppDir, "ci"}); }

void writeResult(const ci::PhaseTracker& tracker, SystemClock::time_point startedAt, const std::string& failedPhase,
                 const openclaw::Paths& paths) {
  ci::InstallResult r{.Success = failedPhase.empty(),
                      .FailedPhase = failedPhase,
                      .ExitCode = ci::ExitCodeForFailedPhase(failedPhase),
                      .Phases = tracker.phases(),
                      .StartedAt = startedAt,
                      .DurationMs = msSince(startedAt),
                      .Machine = {.Hostname = hostnameOrEmpty()}};
  if (auto written = ci::WriteInstallResult(base::JoinPath({ciDir(paths), "install-result.json"}), r); !written) {
    base::Logf("ci: write install-result.json failed: {}", written.error());
  }
}

int finishSmoke(std::vector<ci::HopRecord> hops, const std::string& failedHop, SystemClock::time_point startedAt,
                const openclaw::Paths& paths) {
  const int code = ci::SmokeExitCode(failedHop);
  ci::SmokeResult r{.Success = failedHop.empty(),
                    .FailedHop = failedHop,
                    .ExitCode = code,
                    .Hops = std::move(hops),
                    .StartedAt = startedAt,
                    .DurationMs = msSince(startedAt)};
  if (auto written = ci::WriteSmokeResult(base::JoinPath({ciDir(paths), "smoke-result.json"}), r); !written) {
    base::Logf("ci: write smoke-result.json failed: {}", written.error());
  }
  if (failedHop.empty()) {
    say("[CI] result=ok exit_code=0");
  } else {
    say("[CI] result=fail failed_hop={} exit_code={}", failedHop, code);
  }
  return code;
}

// The environment of the agent's own command line, as the gateway has it.
std::vector<std::string> agentEnvironment(const openclaw::Paths& paths) {
  std::vector<std::string> env = openclaw::IsolatedEnv(paths);
  env.push_back("OPENCLAW_CONFIG_PATH=" + paths.ConfigPath);
  return env;
}

int timeoutOrDefault(std::int64_t probeTimeout) { return probeTimeout < 1 ? 300 : static_cast<int>(probeTimeout); }

// Ends every run in the same order: what the App started, through the
// App's own stop (which its supervisor knows of: the install's server
// included, never taken for a crash), then a server that ran before us.
struct StackEnd {
  app::App& app;
  ~StackEnd() {
    app.StopLifecycle();
    ciShutdownLemonade(app);
  }
};

}  // namespace

int runCIInstall(const openclaw::Paths& paths) {
  const auto startedAt = SystemClock::now();
  ci::PhaseTracker tracker;
  app::setCIInstallHook([&](std::string_view line) {
    say("{}", line);
    tracker.onLine(line);
  });
  int code = 0;
  {
    app::App app;
    const std::string settingsPath = SettingsPath(paths);
    WireApp(app, paths, LoadSettings(settingsPath), settingsPath, false);
    StackEnd end{app};
    const app::BootstrapResult result = app.RunBootstrap();
    tracker.finalize();
    if (result.success) {
      writeResult(tracker, startedAt, "", paths);
      say("[CI] result=ok exit_code=0");
    } else {
      std::string failed = tracker.failedPhase();
      if (failed.empty()) {
        failed = ci::inferPhaseFromError(result.error);
        tracker.recordFail(failed, result.error);
        tracker.finalize();
      }
      code = ci::ExitCodeForFailedPhase(failed);
      writeResult(tracker, startedAt, failed, paths);
      say("[CI] result=fail failed_phase={} exit_code={} reason={}", failed, code, base::Quote(result.error));
    }
  }
  app::setCIInstallHook(nullptr);
  return code;
}

int runCISmoke(std::int64_t probeTimeout, const openclaw::Paths& paths) {
  const auto startedAt = SystemClock::now();
  const std::string settingsPath = SettingsPath(paths);
  const settings::Settings s = LoadSettings(settingsPath);
  const std::string target = s.DefaultModel.empty() ? "Qwen3-4B-Instruct-GGUF" : s.DefaultModel;
  say("[CI] target_model={}", base::Quote(target));
  app::App app;
  WireApp(app, paths, s, settingsPath, true);
  StackEnd end{app};

  say("[CI] starting lifecycle (Lemonade + Adapter + Gateway)");
  if (auto started = app.StartLifecycle(); !started) {
    say("[CI] StartLifecycle failed: {}", started.error().Message());
    app.StopLifecycle();
    return finishSmoke({{.Name = "lifecycle-start", .Status = std::string(ci::kFail), .Detail = started.error().Message()}},
                       "lifecycle-start", startedAt, paths);
  }

  const struct {
    int port;
    std::chrono::seconds wait;
    const char* detail;
    const char* failedHop;
  } ports[] = {
      {13305, 60s, "did not start within 60s", "lemonade-port"},
      {13901, 30s, "adapter did not bind within 30s", "adapter-port"},
      {18789, 90s, "gateway did not start within 90s", "gateway-port"},
  };
  std::vector<ci::HopRecord> hops;
  for (const auto& p : ports) {
    if (!waitForPort(p.port, p.wait)) {
      return finishSmoke({{.Name = fmt::format("port-{}", p.port), .Status = std::string(ci::kFail), .Detail = p.detail}},
                         p.failedHop, startedAt, paths);
    }
  }
  for (const auto& p : ports) {
    hops.push_back({.Name = fmt::format("port-{}", p.port), .Status = std::string(ci::kOK)});
    say("[CI] hop=port-{} status=ok", p.port);
  }

  net::Headers serverKey;
  lemonade::AddAPIKey(serverKey);
  ci::HopRecord models = ci::ProbeLemonadeModelsAt(kServerURL, target, serverKey);
  say("[CI] hop={} status={} detail={}", models.Name, models.Status, base::Quote(models.Detail));
  hops.push_back(models);
  ci::HopRecord adapterModels = ci::ProbeLemonadeModelsAt(fmt::format("http://127.0.0.1:{}", kAdapterPort), target);
  adapterModels.Name = "adapter-models";
  say("[CI] hop=adapter-models status={} detail={}", adapterModels.Status, base::Quote(adapterModels.Detail));
  hops.push_back(adapterModels);

  const int timeout = timeoutOrDefault(probeTimeout);
  ci::HopRecord chat = ci::ProbeAdapterChatAt(fmt::format("http://127.0.0.1:{}", kAdapterPort), target, timeout);
  say("[CI] hop={} status={} detail={}", chat.Name, chat.Status, base::Quote(chat.Detail));
  hops.push_back(chat);
  if (chat.Status != ci::kOK) {
    const bool error = chat.Detail.find("non-SSE") != std::string::npos || chat.Detail.find("error") != std::string::npos;
    return finishSmoke(std::move(hops), error ? "adapter-chat-error" : "adapter-chat-no-sse", startedAt, paths);
  }

  ci::HopRecord agent = ci::ProbeOpenclawAgent(paths.NodeExe, openclaw::OpenclawEntry(paths),
                                               "Reply with exactly one word: pong", agentEnvironment(paths), timeout);
  say("[CI] hop={} status={} detail={}", agent.Name, agent.Status, base::Quote(agent.Detail));
  const bool failed = agent.Status == ci::kFail;
  hops.push_back(std::move(agent));
  return finishSmoke(std::move(hops), failed ? "openclaw-agent-fail" : "", startedAt, paths);
}

int runCIAgent(const std::string& message, const std::string& expectDeleted, const std::string& expectPresent,
               std::int64_t probeTimeout, const openclaw::Paths& paths) {
  const std::string settingsPath = SettingsPath(paths);
  const settings::Settings s = LoadSettings(settingsPath);
  say("[CI-AGENT] model={} mode={} ctx-target={} unlockAgentTools={} allowWebSearch={}", base::Quote(s.DefaultModel),
      base::Quote(s.ToolMode), lemonade::CtxSizeForMode(s.ToolMode, s.UnlockAgentTools), s.UnlockAgentTools,
      s.AllowWebSearch);
  app::App app;
  WireApp(app, paths, s, settingsPath, true);
  StackEnd end{app};

  say("[CI-AGENT] starting lifecycle (Lemonade + Adapter + Gateway)");
  if (auto started = app.StartLifecycle(); !started) {
    say("[CI-AGENT] StartLifecycle failed: {}", started.error().Message());
    app.StopLifecycle();
    return 1;
  }
  const struct {
    const char* name;
    int port;
    std::chrono::seconds wait;
  } ports[] = {{"lemonade", 13305, 90s}, {"adapter", 13901, 30s}, {"gateway", 18789, 120s}};
  for (const auto& p : ports) {
    if (!waitForPort(p.port, p.wait)) {
      say("[CI-AGENT] {} port {} did not come up", p.name, p.port);
      return 1;
    }
  }
  say("[CI-AGENT] stack up; sending agent message");
  const ci::HopRecord agent = ci::ProbeOpenclawAgent(paths.NodeExe, openclaw::OpenclawEntry(paths), message,
                                                     agentEnvironment(paths), timeoutOrDefault(probeTimeout));
  say("[CI-AGENT] agent status={} detail={}", agent.Status, agent.Detail);
  int code = agent.Status == ci::kFail ? 1 : 0;
  if (!expectDeleted.empty()) {
    const bool deleted = !base::Exists(expectDeleted);
    say("[CI-AGENT] RESULT expect-deleted={} deleted={}", base::Quote(expectDeleted), deleted);
    if (code == 0 && !deleted) code = 2;
  }
  if (!expectPresent.empty()) {
    const bool present = base::Exists(expectPresent);
    say("[CI-AGENT] RESULT expect-present={} present={}", base::Quote(expectPresent), present);
    if (code == 0 && !present) code = 3;
  }
  return code;
}

int RunSelfTest(const app::CommandLine& cl, const openclaw::Paths& paths) {
  switch (cl.mode) {
    case app::Mode::kCIInstall:
      return runCIInstall(paths);
    case app::Mode::kCISmoke:
      return runCISmoke(cl.probe_timeout, paths);
    case app::Mode::kCIAgent:
      return runCIAgent(cl.message, cl.expect_deleted, cl.expect_present, cl.probe_timeout, paths);
    case app::Mode::kDesktop:
      break;
  }
  return 30;
}

}  // namespace program
