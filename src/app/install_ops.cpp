// The install pipeline (runInstallInner and its steps), the LLM server's
// reinstall, and the program's registration as an installed program.
#include <chrono>

#include <fmt/format.h>

#include "app/app.h"
#include "app/install_advice.h"
#include "app/ci_hook.h"
#include "app/stack_turn.h"
#include "base/context.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text_format.h"
#include "common/llmbackend/llmbackend.h"
#include "common/winreg/winreg.h"
#include "gitdetect/gitdetect.h"
#include "installlog/installlog.h"
#include "lemonade/backends.h"
#include "lemonade/config.h"
#include "lemonade/paths.h"
#include "lemonade/setup.h"
#include "openclaw/env.h"
#include "platform/app_menu.h"
#include "platform/system_package.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "setup/release_data.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kInstallBusy = "an install is already running";
constexpr std::string_view kInstallCancelled = "install cancelled — it resumes at the next start";

// Claims the one install slot for as long as it lives.
class InstallSlot {
 public:
  explicit InstallSlot(std::atomic<bool>& busy) : busy_(busy), owned_(!busy.exchange(true)) {}
  ~InstallSlot() {
    if (owned_) busy_ = false;
  }
  InstallSlot(const InstallSlot&) = delete;
  InstallSlot& operator=(const InstallSlot&) = delete;
  bool owned() const { return owned_; }

 private:
  std::atomic<bool>& busy_;
  bool owned_;
};

}  // namespace

std::shared_ptr<setup::Installer> App::gitInstaller() const {
  if (gitInstaller_) return gitInstaller_;
  const std::string releaseData = base::JoinPath({paths_.InstallDir, std::string(setup::kReleaseDataFile)});
  return gitdetect::NewSetupInstaller(
      {.Version = std::string(gitdetect::kGitVersion),
       .CachePath = openclaw::GitSetupCachePath(gitdetect::kGitVersion, paths_),
       .Host = GetSettings().ReleaseHost,
       .ReleaseData = releaseData});
}

std::string App::serverReleaseHost() const { return IsDemo() ? demoReleaseHost_ : GetSettings().ReleaseHost; }

base::Result<setup::ReleaseVersions> App::releaseVersions() const {
  return setup::ReadReleaseVersions(base::JoinPath({paths_.InstallDir, std::string(setup::kReleaseDataFile)}));
}

std::shared_ptr<setup::Installer> App::serverInstaller(std::string_view version, std::string serverDir) const {
  if (serverInstaller_) return serverInstaller_;
  return lemonade::NewSetupInstaller(
      {.version = std::string(version),
       .cachePath = openclaw::LemonadeSetupCachePath(version, paths_),
       .releaseHost = serverReleaseHost(),
       .releaseData = base::JoinPath({paths_.InstallDir, std::string(setup::kReleaseDataFile)}),
       .serverDir = std::move(serverDir),
       .cancelled = [this] { return Quitting(); }});
}

// Git counts as present when "git --version" answers, or when the agent's
// own lookup (PATH, then the usual install folders) finds one, so a Git
// outside PATH is never installed a second time and recorded as ours.
bool App::gitPresent() const {
  if (gitDetector_) return gitDetector_();
  return gitdetect::Detect() || !openclaw::findGitDir().empty();
}

ProgressFunc App::installProgress() {
  return [this](std::string_view line) {
    installlog::WriteLine("install", line);
    emit("install:progress", nlohmann::json(std::string(line)));
    emitCILine(line);
  };
}

BootstrapResult App::RunBootstrap() {
  InstallSlot slot(installing_);
  if (!slot.owned()) return {.success = false, .log = "", .error = std::string(kInstallBusy)};
  StackTurn turn(*this);
  return runInstallInner(turn, installProgress());
}

InstallResult App::RunInstall() {
  auto slot = std::make_shared<InstallSlot>(installing_);
  if (!slot->owned()) return {.success = false, .log = "", .error = std::string(kInstallBusy)};
  jobs_.Run([this, slot]() mutable {
    InstallResult result;
    {
      StackTurn turn(*this);
      result = runInstallInner(turn, installProgress());
    }
    slot.reset();  // a page that answers "install:done" with a new install finds the slot free
    emit("install:done", nlohmann::json(ToJSON(result)));
  });
  return {.success = true};
}

EnsureLemonadeResult App::EnsureLemonade() {
  auto slot = std::make_shared<InstallSlot>(installing_);
  if (!slot->owned()) return {.success = false, .error = std::string(kInstallBusy)};
  jobs_.Run([this, slot]() mutable {
    base::Status done;
    {
      StackTurn turn(*this);
      done = ensureLemonadeInstall([this](std::string_view line) {
        emit("ensure-lemonade:progress", nlohmann::json(std::string(line)));
      });
    }
    slot.reset();
    if (!done) base::Logf("EnsureLemonade: {}", done.error());
    EnsureLemonadeResult result{.success = done.has_value()};
    if (!done) {
      result.error = done.error().Message();
      result.advice = ServerInstallAdvice(done.error(), serverReleaseHost());
    }
    emit("ensure-lemonade:done", nlohmann::json(ToJSON(result)));
  });
  return {.success = true};
}

// Step 2 of the pipeline; `phase` names it in the install log and
// `collected` (when given) receives the installer's output.
base::Status App::installServer(const ProgressFunc& progress, std::string_view phase, std::string* collected) {
  const std::string exe = lemonade::DefaultExePath();
  if (base::Exists(exe)) {
    progress("[lemonade] already installed at " + exe + " — skipping.");
    return {};
  }
  const auto versions = releaseVersions();
  if (!versions) {
    progress("[lemonade] " + versions.error().Message());
    return std::unexpected(versions.error());
  }
  const std::string& version = versions->server;
  progress(fmt::format("[lemonade] not found — installing pinned {} (silent, cached)…", version));
  if (IsDemo()) progress(fmt::format("[lemonade] demo: installing the {} from {}", kDemoServerNote, demoReleaseHost_));
  // Recorded before the files land, so that a kill between the two never
  // leaves a server of ours that the ledger does not name; taken back when
  // the install fails before anything landed.
  const bool recordedBefore = wasRecorded("lemonade");
  (void)recordLemonadeDaemon(version);
  // The installer's own lines (the download's progress among them) reach
  // the page as they come; the install log also keeps them together under
  // the installer's phase, below.
  const setup::RunOutput ran =
      serverInstaller(version)->Run([&](std::string_view line) { progress("[lemonade] " + std::string(line)); });
  installlog::Write(phase, ran.output, ran.status ? std::nullopt : std::optional(ran.status.error()));
  if (collected) *collected += ran.output;
  if (!ran.status) {
    if (!recordedBefore && !base::Exists(exe)) (void)forgetDaemon("lemonade");
    progress("[lemonade] install failed: " + ran.status.error().Message());
    return ran.status;
  }
  progress("[lemonade] installed.");
  if (auto recorded = recordLemonadeDaemon(version); !recorded) {
    progress("[lemonade] warn: failed to write install-ledger entry: " + recorded.error().Message());
  }
  return {};
}

base::Status App::ensureLemonadeInstall(const ProgressFunc& progress) {
  if (externalServer()) {
    progress("[lemonade] the server at " + GetSettings().ServerURL + " is its owner's: nothing to install.");
    return {};
  }
  return installServer(progress, "lemonade-ensure", nullptr);
}

InstallResult App::runInstallInner(const StackTurn& turn, const ProgressFunc& progress) {
  InstallResult r;
  // A quit calls the install off: the step under way stops (the download,
  // npm with its tree), no other starts, and the next start's install
  // picks up where this one ended.
  const auto cancelled = [&] {
    installlog::WriteLine("install", kInstallCancelled);
    progress(kInstallCancelled);
    r.success = false;
    r.error = std::string(kInstallCancelled);
    r.advice.clear();
    return r;
  };
  const auto fail = [&](std::string error) {
    if (Quitting()) return cancelled();
    r.success = false;
    r.error = std::move(error);
    return r;
  };
  if (!installer_) return fail("installer not configured");
  // What this release installs; a release folder that does not say is
  // refused before anything is asked of anyone.
  const auto versions = releaseVersions();
  if (!versions) {
    progress("[release] " + versions.error().Message());
    return fail(versions.error().Message());
  }

  // 1. Git.
  if (gitPresent()) {
    progress("[git] already on PATH — skipping.");
  } else {
    progress(fmt::format("[git] not found on PATH — installing pinned Git for Windows {} (silent, cached)…",
                         gitdetect::kGitVersion));
    const setup::RunOutput ran = gitInstaller()->Run(nullptr);
    installlog::Write("git", ran.output, ran.status ? std::nullopt : std::optional(ran.status.error()));
    r.log += ran.output;
    if (!ran.status) {
      progress("[git] install failed: " + ran.status.error().Message());
      return fail("git install: " + ran.status.error().Message());
    }
    progress("[git] installed.");
    if (auto recorded = recordGitTool(gitdetect::kGitVersion); !recorded) {
      progress("[git] warn: failed to write install-ledger entry: " + recorded.error().Message());
    }
  }

  if (Quitting()) return cancelled();
  if (externalServer()) {
    // 2–4 belong to the server's owner: its install, its settings file,
    // its GPU and backend.
    progress("[lemonade] using the server at " + GetSettings().ServerURL +
             " — nothing to install; its own settings choose its GPU, backend and context size.");
  } else {
    // 2. The LLM server.
    if (auto installed = installServer(progress, "lemonade", &r.log); !installed) {
      r.advice = ServerInstallAdvice(installed.error(), serverReleaseHost());
      return fail("lemonade install: " + installed.error().Message());
    }

    // 3. Context size in the server's configuration file.
    applyCtxFile([&](std::string_view line) { progress("[lemonade] " + std::string(line)); });

    if (Quitting()) return cancelled();
    // 4. Backend.
    if (auto backend = ensureLemonadeBackend(turn, progress); !backend) {
      progress("[lemonade-backend] " + backend.error().Message());
      return fail(backend.error().Message());
    }
  }

  // Whether the default model was there before anything of ours ran
  // (step 10 records only a model this install brought).
  const settings::Settings s = GetSettings();
  const bool modelWasThere = !s.DefaultModel.empty() && IsModelInstalled(s.DefaultModel);

  if (Quitting()) return cancelled();
  // 5. Agent package, at the version this release installs.
  const openclaw::RunOutput npm = installer_->Install(versions->agent, progress);
  installlog::Write("openclaw-npm", "", npm.status ? std::nullopt : std::optional(npm.status.error()));
  r.log += npm.output;
  if (!npm.status) return fail(npm.status.error().Message());

  // 6. Native add-on.
  if (auto addon = openclaw::EnsureNodeLlamaPrebuilt(progress, paths_); !addon) {
    installlog::Write("node-llama-cpp-prebuilt", "", addon.error());
    return fail("node-llama-cpp prebuilt: " + addon.error().Message());
  }

  if (Quitting()) return cancelled();
  // 7. Prompt-mode patch; 8. agent configuration.
  reconcilePromptMode(progress);
  if (auto written = writeAgentConfig(GetSettings()); !written) {
    return fail("WriteConfig: " + written.error().Message());
  }

  // 9. Apps & Features.
  if (auto registered = registerAppsAndFeatures(); !registered) {
    progress("[apps-and-features] warn: failed to register TolvaneNimboDrovet — " + registered.error().Message());
    installlog::Write("apps-and-features", "", registered.error());
  } else {
    progress("[apps-and-features] registered Tolvane Nimbo Drovet under HKCU Uninstall key.");
  }

  // 10. Default model ledger: a model this install brought onto this
  // computer. One a server the user runs serves is that server's, and the
  // uninstaller must never take it.
  if (!modelWasThere && !externalServer()) {
    if (auto recorded = recordDefaultModel(s.DefaultModel); !recorded) {
      progress("[install-ledger] warn: failed to record default model: " + recorded.error().Message());
    }
  }

  r.success = true;
  return r;
}

base::Status App::ensureLemonadeBackend(const StackTurn& turn, const ProgressFunc& progress) {
  const auto lc = lemonadeLifecycle();
  if (!lc) return base::Fail("lemonade lifecycle not configured");
  progress("[lemonade-backend] starting Lemonade Server to probe backends…");
  auto started = lc->Start();
  if (!started) return base::WrapErr("lemonade start before backend ensure", started.error());
  storeLemonadeStart(turn, *started);
  if (auto ready = lc->WaitReadyOrExit(*started, readyWait_); !ready) {
    stopLemonadeChild();
    if (ready.error().Is(lemonade::ErrNotReady)) return base::Fail("lemonade not ready within 15s for backend ensure");
    return base::WrapErr("lemonade start before backend ensure", ready.error());
  }
  const settings::Settings s = GetSettings();
  if (!s.CtxManual) {
    const std::int64_t target = ctxTargetSize();
    auto changed = lc->ReconcileRuntimeCtx(target, ctxAllowsLower());
    if (!changed) {
      progress("[lemonade-backend] warn: runtime ctx check failed: " + changed.error().Message());
    } else if (*changed) {
      progress(fmt::format("[lemonade-backend] runtime ctx_size reconciled to {} (mode={} unlock={})", target,
                           base::Quote(s.ToolMode), s.UnlockAgentTools));
    }
  }
  auto gpus = gpu_->Enumerate();
  if (!gpus) {
    progress("[lemonade-backend] warn: gpudetect failed (" + gpus.error().Message() + ") — falling back to CPU recipe");
  }
  const std::vector<gpudetect::GPUInfo> list = gpus.value_or(std::vector<gpudetect::GPUInfo>{});
  const std::string recipe = llmbackend::PickRecipeForDrovetGPUs(list);
  progress(fmt::format("[lemonade-backend] GPU class={} → recipe={}", gpudetect::String(gpudetect::HighestGPUClass(list)),
                       recipe));
  const auto ctx = base::Context::WithTimeout(base::Context::Background(), 300s);
  if (auto ensured = lc->EnsureBackend(*ctx, recipe, progress); !ensured) {
    return base::WrapErr(fmt::format("ensure lemonade backend {}", recipe), ensured.error());
  }
  if (auto pinned = lemonade::EnsureLlamaCppBackend(lemonade::ConfigPath(), recipe); !pinned) {
    progress("[lemonade-backend] warn: backend file pin failed: " + pinned.error().Message());
  }
  if (auto pinned = lc->EnsureRuntimeBackend(recipe); !pinned) {
    progress("[lemonade-backend] warn: runtime backend pin failed: " + pinned.error().Message());
  } else if (*pinned) {
    progress("[lemonade-backend] llamacpp.backend pinned to " + recipe);
  }
  colocateLemonadeVCRuntime(progress);
  progress("[lemonade-backend] ready.");
  return {};
}

// The entry in the list of installed programs (and, on Linux, in the
// application menu, for the program and its uninstaller).
base::Status App::registerAppsAndFeatures() {
  auto exe = platform::ExecutablePath();
  if (!exe) return std::unexpected(exe.error());
  const std::string dir = base::DirName(*exe);
  const std::string uninstall = base::JoinPath({dir, platform::ExeName("Uninstall")});
  winreg::UninstallEntry entry{
      .KeyName = std::string(winreg::kProductKeyName),
      .DisplayName = "Tolvane Nimbo Drovet",
      .DisplayVersion = "0.1.12",
      .Publisher = "Tolvane Inc.",
      .InstallLocation = dir,
      .UninstallExe = uninstall,
      .DisplayIcon = *exe + ",0",
      .EstimatedSizeKB = 839680,
      .URLInfoAbout = "https://tolvane.example",
      .HelpLink = "",
      .InstallDate = platform::LocalDateDigits(std::chrono::system_clock::now()),
  };
  if (auto written = winreg::Write(entry); !written) return written;
  const std::string icon = base::JoinPath({dir, "icons", "icon-256.png"});
  const std::string iconOrNone = base::Exists(icon) ? icon : "";
  if (!platform::SystemPackageCommand().empty()) {
    // The package's own menu entry starts the program; one of ours under
    // the same name would hide it.
    (void)platform::RemoveMenuEntry(winreg::kMenuEntryId);
  } else if (auto added = platform::AddMenuEntry({.id = std::string(winreg::kMenuEntryId),
                                                  .name = "Tolvane Nimbo Drovet",
                                                  .comment = "Your private AI agent on this computer",
                                                  .exe = *exe,
                                                  .icon = iconOrNone});
             !added) {
    return base::WrapErr("application menu entry", added.error());
  }
  if (!base::Exists(uninstall)) return {};
  return platform::AddMenuEntry({.id = std::string(winreg::kUninstallMenuEntryId),
                                 .name = "Uninstall Tolvane Nimbo Drovet",
                                 .comment = "Remove Tolvane Nimbo Drovet from this computer",
                                 .exe = uninstall,
                                 .icon = iconOrNone});
}

}  // namespace app
