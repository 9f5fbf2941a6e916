/*
 * Runs the program's stack without its window and turns the outcome into an exit code. RunSelfTest
 * picks one of three runs: the install run calls the App's bootstrap and follows its phases
 * through a hook, the smoke run starts the lifecycle and tests one hop after another, and the
 * agent run sends one message and then looks for files. Each run wires its own App and holds a
 * StackEnd, which stops the stack when the run returns. The install and smoke runs also write a
 * JSON result under AppDir's "ci" folder; the agent run only prints.
 */
#include "program/selftest.h"

#include <algorithm>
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
#include "lemonade/client.h"
#include "lemonade/config.h"
#include "openclaw/env.h"
#include "openclaw/gateway.h"
#include "platform/environment.h"
#include "program/wiring.h"

namespace program {
namespace {

using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

// Flushes after each line, so that a reader on a pipe sees progress during a long step and still
// has the lines of a run that gets killed.
template <typename... Args>
void say(fmt::format_string<Args...> f, Args&&... args) {
  fmt::print("{}\n", fmt::format(f, std::forward<Args>(args)...));
  std::fflush(stdout);
}

std::int64_t msSince(SystemClock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SystemClock::now() - from).count();
}

std::string hostnameOrEmpty() { return platform::HostName(); }

// Polls until the port listens or the time is up. The pause alone takes 500ms a round, so a 30s
// wait makes at most 60 probes. The steady clock keeps a change of the system time from stretching
// or cutting the wait.
bool waitForPort(int port, std::chrono::seconds maxWait) {
  const auto until = std::chrono::steady_clock::now() + maxWait;
  while (std::chrono::steady_clock::now() < until) {
    if (ci::ProbePortListening("127.0.0.1", port, 500ms).Status == ci::kOK) return true;
    std::this_thread::sleep_for(500ms);
  }
  return false;
}

// The LLM server the settings name, asked as the App asks it (its
// address, routes, key and CA file) until it lists its models or `wait`
// runs out: the "llm-server" hop, named by its address.
ci::HopRecord waitForServer(app::App& app, std::chrono::seconds wait, std::vector<lemonade::Model>& models) {
  const auto from = std::chrono::steady_clock::now();
  const lemonade::Upstream server = app.ChosenServer();
  const std::string place = fmt::format("{} ({})", server.APIBase(), lemonade::DialectName(server.dialect));
  std::string last = "no answer yet";
  const auto until = from + wait;
  // The deadline is looked at only after a failed try, so the server is asked at least once. The
  // total can run past `wait`: a failure at 59s of 60s still sleeps and starts another try, with a
  // 5s context of its own.
  for (;;) {
    auto ctx = base::Context::WithTimeout(base::Context::Background(), 5s);
    auto listed = app.lemonadeClient()->ListModels(*ctx);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
    if (listed) {
      // `models` is filled only on success; after a failure it holds what the caller passed in.
      models = std::move(*listed);
      return {.Name = "llm-server", .Status = std::string(ci::kOK), .DurMs = took.count(), .Detail = place};
    }
    last = listed.error().Message();
    if (std::chrono::steady_clock::now() >= until) {
      return {.Name = "llm-server", .Status = std::string(ci::kFail), .DurMs = took.count(),
              .Detail = fmt::format("{}: {}", place, last)};
    }
    std::this_thread::sleep_for(500ms);
  }
}

// Whether the server lists `target`: the "lemonade-models" hop.
ci::HopRecord targetListed(const std::vector<lemonade::Model>& models, const std::string& target) {
  // The match is on the exact ID. A missing target is a warning, not a failure, and the smoke run
  // goes on after it.
  const bool present = std::ranges::any_of(models, [&](const lemonade::Model& m) { return m.ID == target; });
  const std::string detail =
      fmt::format("{} listed; target {} {}", models.size(), base::Quote(target), present ? "present" : "NOT in list");
  return {.Name = "lemonade-models", .Status = std::string(present ? ci::kOK : ci::kWarn), .Detail = detail};
}

std::string ciDir(const openclaw::Paths& paths) { return base::JoinPath({paths.AppDir, "ci"}); }

// An empty `failedPhase` stands for success. The phases are read from the tracker here, so it has
// to be finalized first.
void writeResult(const ci::PhaseTracker& tracker, SystemClock::time_point startedAt, const std::string& failedPhase,
                 const openclaw::Paths& paths) {
  ci::InstallResult r{.Success = failedPhase.empty(),
                      .FailedPhase = failedPhase,
                      .ExitCode = ci::ExitCodeForFailedPhase(failedPhase),
                      .Phases = tracker.phases(),
                      .StartedAt = startedAt,
                      .DurationMs = msSince(startedAt),
                      .Machine = {.Hostname = hostnameOrEmpty()}};
  // A result file that can't be written is logged and changes nothing else: the caller's exit code
  // is still the install's own.
  if (auto written = ci::WriteInstallResult(base::JoinPath({ciDir(paths), "install-result.json"}), r); !written) {
    base::Logf("ci: write install-result.json failed: {}", written.error());
  }
}

// Every return of the smoke run goes through here, so each one leaves a result file and a closing
// "[CI] result=" line. `failedHop` alone decides between success and failure; the statuses inside
// `hops` are recorded but not judged again.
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

// Zero and negative values mean that no timeout was given: 0 becomes 300, while 45 stays 45.
int timeoutOrDefault(std::int64_t probeTimeout) { return probeTimeout < 1 ? 300 : static_cast<int>(probeTimeout); }

// Ends every run the same way: what this run's App started, through the
// App's own stop (which its supervisor knows of: the install's server
// included, never taken for a crash). A server that ran before the run
// (ours started by hand, or one the user runs) is left as it was.
struct StackEnd {
  // Held by reference, so a StackEnd must be declared after its App; locals are destroyed in
  // reverse order, and the stop then runs on a live App.
  app::App& app;
  const char* tag;
  ~StackEnd() {
    app.StopLifecycle();
    say("{} stopped what this run started", tag);
  }
};

}  // namespace

int runCIInstall(const openclaw::Paths& paths) {
  const auto startedAt = SystemClock::now();
  ci::PhaseTracker tracker;
  // The hook keeps a reference to `tracker`, so it is taken out again before this function
  // returns. Each line is both printed and fed to the tracker, which is how the phases become
  // known.
  app::setCIInstallHook([&](std::string_view line) {
    say("{}", line);
    tracker.onLine(line);
  });
  int code = 0;
  {
    // The App lives in an inner scope so that it is stopped and destroyed while the hook is still
    // set and the tracker still exists.
    app::App app;
    const std::string settingsPath = SettingsPath(paths);
    WireApp(app, paths, LoadSettings(settingsPath), settingsPath, false);
    StackEnd end{app, "[CI]"};
    const app::BootstrapResult result = app.RunBootstrap();
    // Comes before both branches, since each of them reads the tracker.
    tracker.finalize();
    if (result.success) {
      writeResult(tracker, startedAt, "", paths);
      say("[CI] result=ok exit_code=0");
    } else {
      std::string failed = tracker.failedPhase();
      // The bootstrap can fail without the tracker having seen a failed phase. The phase is then
      // derived from the error text and recorded, so that it is in the tracker before writeResult
      // copies the phases.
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
  // The same target is used for the model list, the adapter's list and the chat. Without a default
  // model in the settings, a fixed one is looked for.
  const std::string target = s.DefaultModel.empty() ? "Qwen3-4B-Instruct-GGUF" : s.DefaultModel;
  say("[CI] target_model={}", base::Quote(target));
  app::App app;
  WireApp(app, paths, s, settingsPath, true);
  // Covers all the returns below. The value of finishSmoke is computed before locals are
  // destroyed, so the result line is printed ahead of the line about stopping.
  StackEnd end{app, "[CI]"};

  say("[CI] starting lifecycle (Lemonade + Adapter + Gateway)");
  if (auto started = app.StartLifecycle(); !started) {
    say("[CI] StartLifecycle failed: {}", started.error().Message());
    // Stops whatever part did start before the result is written; `end` calls the same stop again
    // on return.
    app.StopLifecycle();
    return finishSmoke({{.Name = "lifecycle-start", .Status = std::string(ci::kFail), .Detail = started.error().Message()}},
                       "lifecycle-start", startedAt, paths);
  }

  std::vector<ci::HopRecord> hops;
  std::vector<lemonade::Model> models;
  ci::HopRecord server = waitForServer(app, 60s, models);
  say("[CI] hop={} status={} detail={}", server.Name, server.Status, base::Quote(server.Detail));
  // Added before the status is checked, so that a failed hop is in the result as well.
  hops.push_back(server);
  if (server.Status != ci::kOK) return finishSmoke(std::move(hops), "llm-server", startedAt, paths);
  // Waited for in this order, each with its own limit that starts when the one before is done: the
  // two together can take about 120s.
  const struct {
    int port;
    std::chrono::seconds wait;
    const char* detail;
    const char* failedHop;
  } ports[] = {
      {kAdapterPort, 30s, "adapter did not bind within 30s", "adapter-port"},
      {openclaw::kGatewayPort, 90s, "gateway did not start within 90s", "gateway-port"},
  };
  for (const auto& p : ports) {
    if (!waitForPort(p.port, p.wait)) {
      hops.push_back({.Name = fmt::format("port-{}", p.port), .Status = std::string(ci::kFail), .Detail = p.detail});
      return finishSmoke(std::move(hops), p.failedHop, startedAt, paths);
    }
    hops.push_back({.Name = fmt::format("port-{}", p.port), .Status = std::string(ci::kOK)});
    say("[CI] hop=port-{} status=ok", p.port);
  }

  // Judges the list that waitForServer already fetched, without asking the server again.
  ci::HopRecord listed = targetListed(models, target);
  say("[CI] hop={} status={} detail={}", listed.Name, listed.Status, base::Quote(listed.Detail));
  hops.push_back(listed);
  // Asks for the same target through the adapter. Like the hop before it, this one is recorded and
  // printed, but its status doesn't end the run.
  ci::HopRecord adapterModels = ci::ProbeLemonadeModelsAt(fmt::format("http://127.0.0.1:{}", kAdapterPort), target);
  adapterModels.Name = "adapter-models";
  say("[CI] hop=adapter-models status={} detail={}", adapterModels.Status, base::Quote(adapterModels.Detail));
  hops.push_back(adapterModels);

  const int timeout = timeoutOrDefault(probeTimeout);
  ci::HopRecord chat = ci::ProbeAdapterChatAt(fmt::format("http://127.0.0.1:{}", kAdapterPort), target, timeout);
  say("[CI] hop={} status={} detail={}", chat.Name, chat.Status, base::Quote(chat.Detail));
  hops.push_back(chat);
  // Stricter than the agent hop below: anything but OK fails here, a warning included.
  if (chat.Status != ci::kOK) {
    // The wording of the detail picks the failed hop: one containing "non-SSE" or "error" gives
    // "adapter-chat-error", and any other, such as "timed out", gives "adapter-chat-no-sse".
    const bool error = chat.Detail.find("non-SSE") != std::string::npos || chat.Detail.find("error") != std::string::npos;
    return finishSmoke(std::move(hops), error ? "adapter-chat-error" : "adapter-chat-no-sse", startedAt, paths);
  }

  ci::HopRecord agent = ci::ProbeOpenclawAgent(paths.NodeExe, openclaw::OpenclawEntry(paths),
                                               "Reply with exactly one word: pong", agentEnvironment(paths), timeout);
  say("[CI] hop={} status={} detail={}", agent.Name, agent.Status, base::Quote(agent.Detail));
  // Read before `agent` is moved into `hops`. Only an outright failure counts; a warning still
  // ends the run with success.
  const bool failed = agent.Status == ci::kFail;
  hops.push_back(std::move(agent));
  return finishSmoke(std::move(hops), failed ? "openclaw-agent-fail" : "", startedAt, paths);
}

// Returns 1 when the stack doesn't come up or the agent fails, 2 when a file that should be gone
// is still there, 3 when an expected file is missing, and 0 otherwise.
int runCIAgent(const std::string& message, const std::string& expectDeleted, const std::string& expectPresent,
               std::int64_t probeTimeout, const openclaw::Paths& paths) {
  const std::string settingsPath = SettingsPath(paths);
  const settings::Settings s = LoadSettings(settingsPath);
  say("[CI-AGENT] model={} mode={} ctx-target={} unlockAgentTools={} allowWebSearch={}", base::Quote(s.DefaultModel),
      base::Quote(s.ToolMode), lemonade::CtxSizeForMode(s.ToolMode, s.UnlockAgentTools), s.UnlockAgentTools,
      s.AllowWebSearch);
  app::App app;
  WireApp(app, paths, s, settingsPath, true);
  StackEnd end{app, "[CI-AGENT]"};

  say("[CI-AGENT] starting lifecycle (Lemonade + Adapter + Gateway)");
  if (auto started = app.StartLifecycle(); !started) {
    say("[CI-AGENT] StartLifecycle failed: {}", started.error().Message());
    app.StopLifecycle();
    return 1;
  }
  std::vector<lemonade::Model> models;
  // The server gets 90s here and the gateway 120s, against 60s and 90s in the smoke run.
  const ci::HopRecord server = waitForServer(app, 90s, models);
  say("[CI-AGENT] hop={} status={} detail={}", server.Name, server.Status, base::Quote(server.Detail));
  if (server.Status != ci::kOK) return 1;
  const struct {
    const char* name;
    int port;
    std::chrono::seconds wait;
  } ports[] = {{"adapter", kAdapterPort, 30s}, {"gateway", openclaw::kGatewayPort, 120s}};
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
  // Both file checks run and print even after an agent failure, but only the first problem sets
  // the code: with one file left over and the other missing, the result is 2. An empty path skips
  // its check.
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
  // Reached for the desktop mode, which has no self-test, and for a mode value outside the cases
  // above.
  return 30;
}

}  // namespace program
