// Changing settings while the program runs: the one save path, and which
// change sets off which action (login item, whole-stack restart, context
// size, gateway restart).
#include <optional>

#include "app/app.h"
#include "app/stack_turn.h"
#include "autostart/autostart.h"
#include "base/log.h"
#include "lemonade/paths.h"
#include "lemonade/pull.h"
#include "platform/environment.h"
#include "platform/system_package.h"

namespace app {

settings::Settings App::GetSettings() const {
  std::lock_guard lock(settingsMu_);
  return settings_;
}

base::Status App::SaveSettings(settings::Settings next) {
  StackTurn turn(*this);
  return saveSettings(turn, std::move(next));
}

base::Status App::UpdateSettings(const std::function<void(settings::Settings&)>& edit) {
  StackTurn turn(*this);
  settings::Settings next = GetSettings();
  edit(next);
  return saveSettings(turn, std::move(next));
}

// Saves run one at a time (each holds the stack turn for its whole run),
// so the old record compared below is the one the previous save left.
// The file is written before the in-memory record is replaced: readers
// never see a record that a failed write then rolls back.
base::Status App::saveSettings(const StackTurn& turn, settings::Settings next) {
  if (next.DefaultModel.empty()) return base::Fail("SaveSettings: DefaultModel must not be empty");
  if (auto valid = lemonade::ValidateModelID(next.DefaultModel); !valid) {
    return base::WrapErr("SaveSettings: DefaultModel", valid.error());
  }
  next.Backend = next.ActiveBackend();
  if (auto checked = checkServerChoice(next); !checked) return base::WrapErr("SaveSettings", checked.error());
  if (!settingsPath_.empty()) {
    if (auto saved = settings::Save(settingsPath_, next); !saved) {
      return base::WrapErr("save settings", saved.error());
    }
  }
  settings::Settings old;
  {
    std::lock_guard lock(settingsMu_);
    old = settings_;
    settings_ = next;
  }

  // A failed login-item change must not keep the rest of this save from
  // reaching the running stack (saving again would find nothing changed),
  // so its error is returned only after the other effects ran.
  std::optional<base::Error> autostartErr;
  if (next.AutoStartAtLogin != old.AutoStartAtLogin) {
    if (auto applied = applyAutoStart(next.AutoStartAtLogin); !applied) {
      autostartErr = base::Error::Wrap("apply autostart", applied.error());
    }
  }
  const auto finish = [&](base::Status result) -> base::Status {
    if (!autostartErr) return result;
    if (!result) base::Logf("SaveSettings: {}", result.error());
    return std::unexpected(*autostartErr);
  };

  const bool serverChanged = next.ServerMode != old.ServerMode || next.ServerURL != old.ServerURL ||
                             next.ServerDialect != old.ServerDialect || next.ServerKey != old.ServerKey ||
                             next.ServerCAFile != old.ServerCAFile;
  if (serverChanged) {
    // The stack moves to the chosen server: what runs stops (our own
    // server with it) and starts again in front of the new one.
    const bool wasUp = adapterUp() || gatewayRunning();
    stopLifecycle(turn);
    applyServerChoice(next);
    return finish(wasUp ? startLifecycle(turn) : base::Status{});
  }
  if (next.Backend != old.ActiveBackend() || next.GPUMode != old.GPUMode) {
    return finish(applyBackend(turn));
  }
  const bool modeChanged =
      next.ToolMode != old.ToolMode || next.UnlockAgentTools != old.UnlockAgentTools;
  if (modeChanged) {
    applyCtxFile([](std::string_view line) { base::Logf("SaveSettings: {}", line); });
    // Raise only: a running conversation keeps its larger context until
    // the next stack start or new session.
    reconcileRuntimeCtx("SaveSettings", false);
  }
  const bool agentChanged = modeChanged || next.DefaultModel != old.DefaultModel ||
                            next.AllowWebSearch != old.AllowWebSearch;
  if (agentChanged && gateway_ && gatewayRunning()) {
    if (auto restarted = restartGateway(turn); !restarted) {
      return finish(base::WrapErr("apply settings change", restarted.error()));
    }
  }
  return finish({});
}

base::Status App::applyAutoStart(bool enabled) {
  if (!enabled) return autostart::Disable();
  // The package's command outlives the folder it links to today.
  if (const std::string command = platform::SystemPackageCommand(); !command.empty()) {
    return autostart::Enable(command);
  }
  auto exe = platform::ExecutablePath();
  if (!exe) return std::unexpected(exe.error());
  return autostart::Enable(*exe);
}

base::Status App::applyBackend() {
  StackTurn turn(*this);
  return applyBackend(turn);
}

base::Status App::applyBackend(const StackTurn& turn) {
  stopLifecycle(turn);
  {
    std::lock_guard lock(mu_);
    if (!lemonadeLC_ && lemonade_) {
      lemonadeLC_ = std::make_shared<lemonade::Lifecycle>(runner_, lemonade::DefaultExePath(), lemonade_);
    }
  }
  return startLifecycle(turn);
}

void App::restartGatewayIfRunning(std::string_view label) {
  StackTurn turn(*this);
  restartGatewayIfRunning(turn, label);
}

void App::restartGatewayIfRunning(const StackTurn& turn, std::string_view label) {
  if (!gateway_ || !gatewayRunning()) return;
  if (auto restarted = restartGateway(turn); !restarted) {
    base::Logf("{}: gateway restart failed: {}", label, restarted.error());
  }
}

}  // namespace app
