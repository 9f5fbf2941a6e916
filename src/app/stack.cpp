// Bringing the stack up and down: the LLM server, then the adapter, the
// agent configuration and the gateway while the server gets ready;
// stopping gateway, LLM server, adapter.
#include <chrono>
#include <iterator>
#include <thread>

#include "app/app.h"
#include "app/stack_turn.h"
#include "app/started_children.h"
#include "base/files.h"
#include "base/log.h"
#include "lemonade/backends.h"
#include "lemonade/config.h"
#include "lemonade/paths.h"
#include "openclaw/config.h"
#include "openclaw/gateway.h"
#include "platform/ports.h"
#include "platform/process.h"

namespace app {
namespace {

using namespace std::chrono_literals;

void logLine(std::string_view line) { base::Logf("{}", line); }

// "port N is in use by NAME (pid P)" when a program listens on `port`;
// nullopt when it is free. A listener we just stopped may take a moment to
// let go, so a taken port is looked at again for up to `settle`.
std::optional<std::string> portTaken(int port, std::chrono::milliseconds settle = 0ms) {
  const auto deadline = std::chrono::steady_clock::now() + settle;
  for (;;) {
    const auto holder = platform::ListeningPortHolder(port);
    if (!holder) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return platform::DescribePortInUse(port, *holder);
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace

void App::EndLeftovers() {
  if (paths_.AppDir.empty()) return;
  const std::string record = StartedChildrenPath(paths_.AppDir);
  std::lock_guard lock(recordMu_);
  for (const auto& child : LoadStartedChildren(record)) {
    // Ended meanwhile, or its pid now belongs to another program.
    if (platform::IdentifyProcess(child.pid) != child.identity) continue;
    (void)platform::KillProcessTree(child.pid);
    base::Logf("ended a leftover {} (pid {}) from an earlier run", child.what, child.pid);
  }
  if (auto cleared = SaveStartedChildren(record, {}); !cleared) {
    base::Logf("record of started children: {}", cleared.error());
  }
}

void App::recordStartedChildren() {
  if (paths_.AppDir.empty()) return;
  std::lock_guard record(recordMu_);
  std::optional<winproc::Process> server, gateway;
  {
    std::lock_guard lock(mu_);
    server = lemonadeProc_;
    gateway = gatewayProc_;
  }
  std::vector<StartedChild> children;
  for (const auto& [what, held] : {std::pair{"LLM server", server}, std::pair{"gateway", gateway}}) {
    if (!held) continue;
    if (auto identity = platform::IdentifyProcess(held->Pid)) children.push_back({what, held->Pid, *identity});
  }
  if (auto saved = SaveStartedChildren(StartedChildrenPath(paths_.AppDir), children); !saved) {
    base::Logf("record of started children: {}", saved.error());
  }
}

void App::noteStartProblem(StartProblem problem) {
  std::lock_guard lock(mu_);
  startProblem_ = std::move(problem);
}

// lemonadeProc keeps the child this program started for as long as that
// child lives: a later Start that finds the server answering (prewarm
// started it, the page's StartLifecycle then finds it up) must not drop
// the handle, or Quit would leave our server running. A server someone
// else started never gets into the field. Only stack operations call this,
// holding the turn, so the read-check-write below cannot interleave.
void App::storeLemonadeStart(const StackTurn&, const std::optional<winproc::Process>& started,
                             bool deliberate) {
  const std::optional<winproc::Process> held = lemonadeProcess();
  if (started) {
    // Start only spawns when nothing answered: a child of ours still
    // running then is hung, and would otherwise outlive the program.
    if (held && *held != *started && runner_->Running(*held)) (void)runner_->Stop(*held);
    {
      std::lock_guard lock(mu_);
      lemonadeProc_ = started;
      noteStarted(Child::kServer, deliberate);
    }
    recordStartedChildren();
    return;
  }
  if (held && runner_->Running(*held)) return;
  {
    std::lock_guard lock(mu_);
    lemonadeProc_.reset();
  }
  if (held) recordStartedChildren();
}

void App::stopGatewayChild() {
  std::optional<winproc::Process> child;
  {
    std::lock_guard lock(mu_);
    child.swap(gatewayProc_);
  }
  if (!child) return;
  // Ended, not killed: the gateway writes its compiled code as it exits.
  (void)runner_->End(*child, openclaw::kGatewayEndGrace);
  recordStartedChildren();
}

void App::stopLemonadeChild() {
  std::optional<winproc::Process> child;
  {
    std::lock_guard lock(mu_);
    child.swap(lemonadeProc_);
  }
  if (!child) return;
  (void)runner_->Stop(*child);
  recordStartedChildren();
}

openclaw::ConfigEndpoints App::configEndpoints() const {
  openclaw::ConfigEndpoints endpoints;
  if (lemonadeAdapter_) endpoints.adapterBaseURL = lemonadeAdapter_->Addr();
  if (gateway_) endpoints.gatewayPort = gateway_->Port();
  return endpoints;
}

base::Status App::writeAgentConfig(const settings::Settings& s) const {
  return openclaw::WriteConfig(s.Backend, s.DefaultModel, s.ToolMode, s.UnlockAgentTools,
                               s.AllowWebSearch, paths_, configEndpoints());
}

void App::prepareServerConfig(std::string_view label) {
  if (externalServer()) return;  // its settings file is its owner's
  applyCtxFile([label](std::string_view line) { base::Logf("{}: {}", label, line); });
  auto pinned = lemonade::EnsureLlamaCppBackend(lemonade::ConfigPath(), desiredLlamaBackend());
  if (!pinned) {
    base::Logf("{}: backend pin failed ({}) — proceeding with current value", label, pinned.error());
  } else if (*pinned) {
    base::Logf("{}: llamacpp.backend pinned in config", label);
  }
}

void App::prewarmLemonade() {
  StackTurn turn(*this);
  const auto lc = lemonadeLifecycle();
  if (!lc || externalServer()) return;
  const std::string exe = lemonade::DefaultExePath();
  if (!base::Exists(exe)) {
    base::Logf("prewarmLemonade: LemonadeServer.exe absent at {} — skipping (wizard will install)",
               exe);
    return;
  }
  prepareServerConfig("prewarmLemonade");
  auto started = lc->Start();
  if (!started) {
    base::Logf("prewarmLemonade: Start failed ({}) — bootstrap will fall back to curated catalog",
               started.error());
    return;
  }
  storeLemonadeStart(turn, *started);
  // Up to 10 s, in slices, so that a quit meanwhile gets the turn at once.
  base::Status ready = std::unexpected(lemonade::ErrNotReady);
  for (auto waited = 0ms; waited < 10s && !Quitting(); waited += 500ms) {
    ready = lc->WaitReadyOrExit(*started, 500ms);
    if (ready || !ready.error().Is(lemonade::ErrNotReady)) break;
  }
  if (!ready) {
    if (ready.error().Is(lemonade::ErrNotReady)) {
      base::Logf("prewarmLemonade: server not ready within 10s — bootstrap will fall back to "
                 "curated catalog");
    } else {
      base::Logf("prewarmLemonade: {} — bootstrap will fall back to curated catalog", ready.error());
    }
    return;
  }
  base::ProcessLogger().Print(started->has_value()
                                  ? "prewarmLemonade: LemonadeServer spawned + ready"
                                  : "prewarmLemonade: LemonadeServer was already running — reusing");
  reconcileRuntimeCtx("prewarmLemonade", ctxAllowsLower());
  reconcileRuntimeBackend("prewarmLemonade");
}

base::Status App::StartLifecycle() {
  StackTurn turn(*this);
  return startLifecycle(turn);
}

base::Status App::StartOpenclaw() { return StartLifecycle(); }

base::Status App::startLifecycle(const StackTurn& turn) {
  if (!gateway_) return base::Fail("lifecycle not configured (gateway nil)");
  const auto lc = lemonadeLifecycle();
  if (!lc) return base::Fail("lifecycle not configured (lemonade lifecycle nil)");
  {
    // Starting the stack on purpose ends any pause of the crash supervision.
    std::lock_guard lock(mu_);
    gatewayWatch_.policy.Reset();
    serverWatch_.policy.Reset();
  }

  // A server someone else runs is only waited for, never started.
  const bool external = externalServer();
  base::Result<std::optional<winproc::Process>> started =
      external ? base::Result<std::optional<winproc::Process>>(std::nullopt) : lc->Start();
  if (!started) return base::WrapErr("lemonade start", started.error());
  if (!external) storeLemonadeStart(turn, *started);
  // A later failure undoes only what this call started: a server child
  // that an earlier call (the prewarm) started keeps serving the pages.
  const auto undoServer = [&] {
    if (started->has_value()) stopLemonadeChild();
  };

  // Nothing orders the adapter and the gateway after the server: the
  // adapter only forwards, and the agent's start-up (seconds of Node.js)
  // runs while the server gets ready. A stack this program already brought
  // up (the start at launch, then the page's call) is left as it is.
  const bool adapterWasUp = adapterUp();
  if (lemonadeAdapter_ && !adapterWasUp) {
    if (auto up = lemonadeAdapter_->Start(); !up) {
      undoServer();
      // Our own adapter already up is the bind error itself; another
      // program is named.
      const int port = lemonadeAdapter_->Port();
      if (const auto holder = platform::ListeningPortHolder(port); holder && holder->pid != platform::CurrentPid()) {
        const std::string taken = platform::DescribePortInUse(port, *holder);
        noteStartProblem({StartProblem::kGateway, taken});
        return base::Fail("lemonade adapter start: " + taken);
      }
      return base::WrapErr("lemonade adapter start", up.error());
    }
    std::lock_guard lock(mu_);
    adapterRunning_ = true;
  }
  const auto stopAdapter = [&] {
    if (!lemonadeAdapter_ || adapterWasUp) return;
    (void)lemonadeAdapter_->Stop();
    std::lock_guard lock(mu_);
    adapterRunning_ = false;
  };

  const std::optional<winproc::Process> gatewayWasUp = runningGateway();
  if (!gatewayWasUp) {
    if (auto written = writeAgentConfig(GetSettings()); !written) {
      stopAdapter();
      undoServer();
      return base::WrapErr("config re-emit", written.error());
    }
    // The gateway binds its port after it has started, so a taken port is
    // found before: nothing is left half-started.
    if (auto taken = portTaken(gateway_->Port(), 2s)) {
      stopAdapter();
      undoServer();
      noteStartProblem({StartProblem::kGateway, *taken});
      return base::Fail("gateway start: " + *taken);
    }
    auto gateway = gateway_->Start();
    if (!gateway) {
      stopAdapter();
      undoServer();
      return base::WrapErr("gateway start", gateway.error());
    }
    storeGatewayStart(*gateway, true);
  }
  const auto stopGateway = [&] {
    if (!gatewayWasUp) stopGatewayChild();
  };

  // In slices, so that a quit meanwhile gets the turn at once.
  base::Status ready = std::unexpected(lemonade::ErrNotReady);
  for (auto waited = 0ms; waited < 15s && !Quitting(); waited += 250ms) {
    ready = lc->WaitReadyOrExit(*started, 250ms);
    if (ready || !ready.error().Is(lemonade::ErrNotReady)) break;
  }
  if (!ready) {
    stopGateway();
    stopAdapter();
    stopLemonadeChild();
    if (external && !Quitting()) {
      const std::string where = externalServerPlace();
      std::string why = ready.error().Is(lemonade::ErrNotReady) ? "no answer within 15s" : ready.error().Message();
      if (auto health = lemonade_->GetHealth(*base::Context::Background()); !health) why = health.error().Message();
      noteStartProblem({StartProblem::kServer, "the server at " + where + " does not answer: " + why});
      return base::Fail("lemonade start: the server at " + where + " does not answer: " + why);
    }
    // A server that could not bind its port: say who holds it.
    if (auto taken = portTaken(kServerPort)) {
      noteStartProblem({StartProblem::kServer, *taken});
      return base::Fail("lemonade start: " + *taken);
    }
    if (ready.error().Is(lemonade::ErrNotReady)) {
      return base::Fail(Quitting() ? "lemonade start: quitting" : "lemonade not ready within 15s");
    }
    return base::WrapErr("lemonade start", ready.error());
  }

  if (!external) {
    reconcileRuntimeCtx("StartLifecycle", ctxAllowsLower());
    reconcileRuntimeBackend("StartLifecycle");
    colocateLemonadeVCRuntime(nullptr);
  }
  noteStartProblem({});
  return {};
}

bool App::stackInstalled() const {
  return base::Exists(paths_.NodeExe) && openclaw::IsOpenclawInstalled(paths_) &&
         (externalServer() || base::Exists(lemonade::DefaultExePath()));
}

bool App::adapterUp() const {
  std::lock_guard lock(mu_);
  return adapterRunning_;
}

std::optional<winproc::Process> App::runningGateway() const {
  const std::optional<winproc::Process> held = gatewayProcess();
  if (held && runner_->Running(*held)) return held;
  return std::nullopt;
}

void App::StopLifecycle() {
  StackTurn turn(*this);
  stopLifecycle(turn);
}

void App::stopLifecycle(const StackTurn&) {
  std::optional<winproc::Process> gateway;
  std::optional<winproc::Process> server;
  {
    std::lock_guard lock(mu_);
    gateway.swap(gatewayProc_);
    server.swap(lemonadeProc_);
    adapterRunning_ = false;
    // A restart waiting for its turn is called off: stopped means stopped.
    gatewayWatch_.restartAt.reset();
    serverWatch_.restartAt.reset();
  }
  if (gateway) (void)runner_->End(*gateway, openclaw::kGatewayEndGrace);
  if (server) (void)runner_->Stop(*server);
  if (gateway || server) recordStartedChildren();
  if (lemonadeAdapter_) (void)lemonadeAdapter_->Stop();
}

base::Status App::RestartGateway() {
  StackTurn turn(*this);
  return restartGateway(turn);
}

base::Status App::restartGateway(const StackTurn&, bool deliberate) {
  if (!gateway_) return base::Fail("gateway manager not configured");
  stopGatewayChild();
  if (auto written = writeAgentConfig(GetSettings()); !written) {
    return base::WrapErr("rewrite config", written.error());
  }
  reconcilePromptMode(nullptr);
  auto started = gateway_->Start();
  if (!started) return std::unexpected(started.error());
  storeGatewayStart(*started, deliberate);
  return {};
}

void App::storeGatewayStart(const winproc::Process& process, bool deliberate) {
  {
    std::lock_guard lock(mu_);
    gatewayProc_ = process;
    noteStarted(Child::kGateway, deliberate);
  }
  recordStartedChildren();
}

void App::colocateLemonadeVCRuntime(const ProgressFunc& progress) {
  const std::vector<std::string> dlls(std::begin(lemonade::VCRuntimeDLLs),
                                      std::end(lemonade::VCRuntimeDLLs));
  auto copied = lemonade::EnsureVCRuntimeBeside(paths_.VcRuntimeDir, dlls);
  std::string line;
  if (!copied) {
    line = "[lemonade-backend] warn: VC++ runtime co-locate failed: " + copied.error().Message();
  } else if (*copied > 0) {
    line = fmt::format("[lemonade-backend] co-located {} VC++ runtime DLL(s) beside llama-server.",
                       *copied);
  }
  if (line.empty()) return;
  (progress ? progress : ProgressFunc(logLine))(line);
}

}  // namespace app
