// Bringing the installed agent to the version this release installs, at a
// start. The release's version is installed into a staging folder beside
// the one in use ("<OpenclawDir>.next") and checked there (its package
// says that version, its add-on is in place, its command answers
// --version with it) while the old agent stays in place; then two renames
// swap them, the old folder kept as "<OpenclawDir>.previous" until the
// gateway has answered on the new one, and put back when it does not.
// Every folder is marked checked before it is swapped in, so the next
// start settles any kill: a checked folder goes on, anything else gives
// way to the old one. Nothing of the user's lives in the package folder
// (workspace, configuration and sessions are beside it).
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/stack_turn.h"
#include "app/staged_swap.h"
#include "base/files.h"
#include "base/log.h"
#include "openclaw/env.h"
#include "openclaw/gateway.h"
#include "openclaw/installer.h"
#include "platform/process.h"

namespace app {
namespace {

using namespace std::chrono_literals;

openclaw::Paths withAgentIn(openclaw::Paths p, const std::string& dir) {
  p.OpenclawDir = dir;
  return p;
}

}  // namespace

void App::settleAgentUpdate() {
  auto settled = StagedSwap(paths_.OpenclawDir).Settle();
  if (!settled) {
    sayUpdate("an interrupted update could not be undone: " + settled.error().Message());
  } else if (*settled == StagedSwap::Settled::kCheckedWaiting) {
    sayUpdate(fmt::format("OpenClaw {} was installed and checked; its gateway is yet to answer",
                          openclaw::InstalledAgentVersion(paths_)));
  } else if (*settled == StagedSwap::Settled::kUndone) {
    sayUpdate(fmt::format("an interrupted update was undone: OpenClaw {} is in place again",
                          openclaw::InstalledAgentVersion(paths_)));
  }
}

base::Status App::checkStagedAgent(const openclaw::Paths& staged, std::string_view version) {
  if (!openclaw::IsOpenclawInstalled(staged)) return base::Fail("its command is missing");
  if (const std::string says = openclaw::InstalledAgentVersion(staged); says != version) {
    return base::Failf("its package says {}", says.empty() ? "no version" : says);
  }
  if (auto addon = openclaw::EnsureNodeLlamaPrebuilt(nullptr, staged); !addon) {
    return base::WrapErr("its llama.cpp add-on", addon.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto answered = platform::RunCommand(
      {.exe = staged.NodeExe,
       .args = {openclaw::OpenclawEntry(staged), "--version"},
       .env = openclaw::IsolatedEnv(staged),
       .merge_stderr = true,
       .cancelled = [this, deadline] { return Quitting() || std::chrono::steady_clock::now() > deadline; }});
  if (!answered) return base::WrapErr("openclaw --version", answered.error());
  if (answered->exit_code != 0 || answered->output.find(version) == std::string::npos) {
    return base::Failf("openclaw --version answered \"{}\" (exit {})",
                       answered->output.substr(0, answered->output.find('\n')), answered->exit_code);
  }
  return {};
}

std::optional<AgentUpdate> App::updateAgentToRelease() {
  StagedSwap swap(paths_.OpenclawDir);
  // A swapped-in agent from an earlier start still waits for its gateway.
  if (swap.Waiting()) return AgentUpdate{.from = "", .to = openclaw::InstalledAgentVersion(paths_)};
  const auto versions = releaseVersions();
  if (!versions || !installer_ || !openclaw::IsOpenclawInstalled(paths_)) return std::nullopt;
  const std::string from = openclaw::InstalledAgentVersion(paths_);
  const std::string& to = versions->agent;
  if (from.empty() || from == to) return std::nullopt;

  beginUpdate(fmt::format("OpenClaw {} → {}", from, to));
  const auto failed = [&](const std::string& why) -> std::optional<AgentUpdate> {
    const std::string note = fmt::format("The update to OpenClaw {} failed: {}; still using {}", to, why, from);
    sayUpdate(note);
    std::lock_guard lock(mu_);
    agentUpdateNote_ = note;
    return std::nullopt;
  };
  const openclaw::Paths staged = withAgentIn(paths_, swap.Staged());
  swap.ClearStaged();
  const openclaw::RunOutput npm = installer_->InstallInto(staged.OpenclawDir, to, updateProgress());
  if (Quitting()) {
    swap.ClearStaged();
    return std::nullopt;
  }
  const base::Status checked =
      npm.status ? checkStagedAgent(staged, to) : base::Status(std::unexpected(npm.status.error()));
  if (!checked) {
    swap.ClearStaged();
    return failed(checked.error().Message());
  }
  if (auto in = swap.SwapIn(to); !in) return failed(in.error().Message());
  // The agent's files are new: the prompt patch goes on them again.
  reconcilePromptMode(updateProgress());
  return AgentUpdate{.from = from, .to = to};
}

void App::confirmAgentUpdate(const StackTurn& turn, const AgentUpdate& update) {
  // The gateway's own start takes seconds; a minute is its limit here.
  bool healthy = false;
  for (auto waited = 0ms; waited < agentUpdateWait_ && !Quitting() && gatewayRunning(); waited += 250ms) {
    if ((healthy = openclaw::IsGatewayHealthy(gatewayURL_ + "/health"))) break;
    std::this_thread::sleep_for(250ms);
  }
  StagedSwap swap(paths_.OpenclawDir);
  if (healthy) {
    swap.Finish();
    sayUpdate(fmt::format("OpenClaw {} answers; the update is done", update.to));
    return;
  }
  if (Quitting()) return;  // settled at the next start
  stopLifecycle(turn);
  if (auto restored = swap.Restore(); !restored) {
    sayUpdate(restored.error().Message());
    return;
  }
  const std::string still = openclaw::InstalledAgentVersion(paths_);
  {
    std::lock_guard lock(mu_);
    agentUpdateNote_ = fmt::format("The update to OpenClaw {} failed: its gateway did not answer; still using {}",
                                   update.to, still);
  }
  sayUpdate(fmt::format("the gateway did not answer on OpenClaw {}; OpenClaw {} is back", update.to, still));
  // The old agent's files carry their own patch state; the configuration
  // is written again at the start.
  if (auto started = startLifecycle(turn); !started) sayUpdate("start again: " + started.error().Message());
}

std::string App::agentUpdateNote() const {
  std::lock_guard lock(mu_);
  return agentUpdateNote_;
}

}  // namespace app
