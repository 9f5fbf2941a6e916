// The agent side of the App: the prompt-mode patch, the read-context file,
// the workspace and GPU questions the pages ask, and the install ledgers.
#include <filesystem>

#include "app/app.h"
#include "app/install_ledger.h"
#include "base/files.h"
#include "base/log.h"
#include "common/uninstall/ledger.h"
#include "openclaw/config.h"
#include "openclaw/promptpatcher.h"
#include "openclaw/readcontext.h"

namespace app {

// Brings the agent's files in line with the active backend: "npu" gets the patch, any other
// backend has it taken out, so a call after a backend switch or a new install settles either
// state. Failures come back only as reported lines, since nothing is returned.
void App::reconcilePromptMode(const ProgressFunc& progress) {
  const std::string dist = openclaw::OpenclawDistDir(paths_);
  std::error_code ec;
  // The error_code overload makes a failed lookup count as no directory, instead of throwing.
  if (!std::filesystem::is_directory(base::FsPath(dist), ec)) return;
  const auto report = [&](const std::string& line) {
    if (progress) {
      progress(line);
    } else {
      // The line goes in as an argument, so braces in a path or error text are not read as format
      // fields.
      base::Logf("{}", line);
    }
  };
  std::vector<std::string> errors;
  if (activeBackend() == "npu") {
    auto r = openclaw::PatchPromptMode(dist);
    report(fmt::format("[prompt-patch] PATCH scanned={} changed={} hits={} errs={}", r.scanned,
                       r.changed, r.hits, r.errors.size()));
    if (r.AnchorsMissing()) {
      report(fmt::format("[prompt-patch] WARN OpenClaw {} holds none of the lines this patch changes: its prompt "
                         "stays as the agent makes it (the full one, slower on this backend)",
                         openclaw::InstalledAgentVersion(paths_)));
    }
    // Moved only after the report above has read the error count.
    errors = std::move(r.errors);
  } else {
    auto r = openclaw::UnpatchPromptMode(dist);
    report(fmt::format("[prompt-patch] UNPATCH scanned={} restored={} errs={}", r.scanned,
                       r.restored, r.errors.size()));
    errors = std::move(r.errors);
  }
  for (const auto& e : errors) report("[prompt-patch] WARN " + e);
}

// With no progress function, the lines go to the log.
void App::prewarmPromptPatch() {
  if (paths_.AppDir.empty()) return;
  reconcilePromptMode(nullptr);
}

// An empty string is a success that means nothing was chosen: there was no shell context, or the
// dialog gave back no path. Otherwise the result is the file's base name, without its folder.
base::Result<std::string> App::PickAndSetReadFile() {
  auto ctx = shellContext();
  if (!ctx) return std::string();
  auto chosen = ctx->OpenFileDialog("Choose a file for the assistant to read");
  if (!chosen) return std::unexpected(chosen.error());
  if (chosen->empty()) return std::string();
  // A failure returns before the restart, so a running gateway is left alone.
  if (auto set = openclaw::SetReadContextFile(*chosen, paths_); !set) {
    return std::unexpected(set.error());
  }
  restartGatewayIfRunning("read-file set");
  return base::BaseName(*chosen);
}

base::Status App::ClearReadFile() {
  if (auto cleared = openclaw::ClearReadContextFile(paths_); !cleared) return cleared;
  restartGatewayIfRunning("read-file clear");
  return {};
}

// Gives a fixed text, not the file's name; a path whose file is gone counts as none.
std::string App::CurrentReadFile() {
  const std::string path = openclaw::ReadContextPath(paths_);
  return !path.empty() && base::Exists(path) ? "(a file is loaded)" : "";
}

std::string App::WorkspacePath() const { return openclaw::workspacePath(paths_); }

bool App::HasDiscreteGPU() { return gpudetect::HasDiscreteGPU(*gpu_); }

base::Status App::recordGitTool(std::string_view version) {
  return RecordDaemonInLedger(openclaw::installLedgerPaths(paths_).daemons, "git", version);
}

base::Status App::recordLemonadeDaemon(std::string_view version) {
  return RecordDaemonInLedger(openclaw::installLedgerPaths(paths_).daemons, "lemonade", version);
}

// A ledger that fails to load gives false, the same as a daemon with no record.
bool App::wasRecorded(std::string_view daemon) const {
  auto ledger = uninstall::LoadDaemonLedger(openclaw::installLedgerPaths(paths_).daemons);
  return ledger && ledger->WasInstalledByTolvane(daemon);
}

// The first record of that name decides. An empty answer can mean an unloadable ledger, no record,
// or a record without a version.
std::string App::recordedDaemonVersion(std::string_view daemon) const {
  auto ledger = uninstall::LoadDaemonLedger(openclaw::installLedgerPaths(paths_).daemons);
  if (!ledger) return "";
  for (const auto& record : ledger->Daemons) {
    if (record.Name == daemon) return record.Version;
  }
  return "";
}

base::Status App::forgetDaemon(std::string_view daemon) {
  return ForgetDaemonInLedger(openclaw::installLedgerPaths(paths_).daemons, daemon);
}

base::Status App::recordDefaultModel(std::string_view model) {
  return RecordModelInLedger(openclaw::installLedgerPaths(paths_).models, "lemonade", model);
}

// Writes the same kind of entry as recordDefaultModel, so the call leaves no mark of which of the
// two made it.
base::Status App::recordPulledModel(std::string_view model) {
  return RecordModelInLedger(openclaw::installLedgerPaths(paths_).models, "lemonade", model);
}

}  // namespace app
