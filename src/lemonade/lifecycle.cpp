/*
 * Launches the LLM server when none answers, polls it until it replies, asks it to exit and
 * adjusts its settings while it runs. Requests to the server go through client_, launches and exit
 * checks through runner_. Start chooses between reusing, refusing, replacing and launching, and
 * the optional process it returns is what Stop and WaitReadyOrExit take. It also records the log's
 * size, which lets WaitReadyOrExit quote output of the latest start only, so WithLog has to be
 * called before Start.
 */
#include "lemonade/lifecycle.h"

#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/files.h"
#include "base/lines.h"
#include "base/log.h"
#include "base/strings.h"
#include "lemonade/paths.h"
#include "lemonade/api_key.h"
#include "net/client.h"
#include "platform/process.h"

namespace lemonade {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Limits one Version probe, not a whole wait.
constexpr auto kProbeDeadline = 1s;
constexpr auto kProbePause = 300ms;
constexpr auto kShutdownRequestDeadline = 3s;
constexpr auto kReconcileDeadline = 5s;
constexpr std::size_t kTailLines = 5;

// The last `count` non-empty lines written to `path` after `from`, joined
// with " | "; "" when there are none or the file cannot be read.
std::string lastLines(const std::string& path, std::uintmax_t from, std::size_t count) {
  if (path.empty()) return "";
  auto text = base::ReadFile(path);
  // A log now shorter than the recorded offset has been cut or replaced since the start; substr
  // beyond the end would throw, so nothing is quoted.
  if (!text || from > text->size()) return "";
  std::vector<std::string> lines;
  base::LineSplitter split(base::LineBreak::kLF);
  const auto keep = [&](std::string_view line) {
    line = base::TrimRight(line, ' ');
    if (!line.empty()) lines.emplace_back(line);
  };
  split.Feed(std::string_view(*text).substr(from), keep);
  split.Finish(keep);
  // With 8 lines and a count of 5, the first 3 go and the newest 5 stay in order.
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return fmt::format("{}", fmt::join(lines, " | "));
}

}  // namespace

Lifecycle::Lifecycle(std::shared_ptr<winproc::ProcessRunner> runner, std::string exe_path,
                     std::shared_ptr<Client> client)
    : runner_(std::move(runner)), exe_path_(std::move(exe_path)), client_(std::move(client)) {}

Lifecycle& Lifecycle::WithCLI(std::shared_ptr<BackendCLI> cli) {
  cli_ = std::move(cli);
  return *this;
}

base::Status Lifecycle::EnsureBackend(const base::Context& ctx, std::string_view recipe,
                                      const ProgressFunc& progress) {
  ExecBackendCLI fallback;
  // The namespace is spelled out because the bare name would find this member instead of the free
  // function.
  return lemonade::EnsureBackend(ctx, cli_ ? *cli_ : fallback, recipe, progress);
}

// Makes one probe with a fresh deadline. An error of whatever kind counts as no answer, a refused
// key included.
bool Lifecycle::answers() {
  auto ctx = base::Context::WithTimeout(base::Context::Background(), kProbeDeadline);
  return client_->Version(*ctx).has_value();
}

Lifecycle& Lifecycle::WithLog(std::string log_path) {
  log_path_ = std::move(log_path);
  return *this;
}

// The kind of the probe's error decides what happens: two kinds are handled specially below, and
// the others lead straight to a launch.
base::Result<std::optional<winproc::Process>> Lifecycle::Start() {
  auto ctx = base::Context::WithTimeout(base::Context::Background(), kProbeDeadline);
  auto running = client_->Version(*ctx);
  if (running) return std::optional<winproc::Process>();
  // Another user's listener on our port gets neither our key nor a start
  // that would only fail to bind.
  if (running.error().Is(net::ErrPeerNotThisUser)) {
    return std::unexpected(base::Error::WrapWithMessage(
        running.error().Message() + "; the LLM server was not started", running.error()));
  }
  if (running.error().Is(ErrForeignKey)) {
    // Our own server, left running by an earlier run that ended without
    // stopping it, knows that run's key: it makes room for this run's.
    // A server from anywhere else is left alone, and named.
    const int ended = platform::KillProcessTreesByImage(base::BaseName(exe_path_), base::DirName(exe_path_));
    // With nothing ended, the key refusal goes back to the caller and no launch is tried.
    if (ended == 0) return std::unexpected(base::Error::Wrap("start the LLM server", ErrForeignKey));
    base::Logf("lemonade: stopped {} server(s) left by an earlier run", ended);
    // Gives the old server about 3 s to let go of the port, which the new one needs to bind. Only
    // ErrUnavailable ends the wait early; when the time runs out the launch is tried anyway.
    for (const auto until = Clock::now() + std::chrono::seconds(3); Clock::now() < until;) {
      auto probe = base::Context::WithTimeout(base::Context::Background(), kProbeDeadline);
      if (auto gone = client_->Version(*probe); !gone && gone.error().Is(ErrUnavailable)) break;
      std::this_thread::sleep_for(kProbePause);
    }
  }
  std::error_code ec;
  // The size is taken before the launch, or early output would be skipped. For a log that does not
  // exist yet file_size sets ec, and the offset becomes 0 so that the whole new file counts.
  const auto size = log_path_.empty() ? 0 : std::filesystem::file_size(base::FsPath(log_path_), ec);
  log_start_ = ec ? 0 : size;
  auto process = log_path_.empty() ? runner_->Start(exe_path_, ServerArguments(kDefaultPort), ServerEnvironment())
                                   : runner_->StartWithLog(exe_path_, ServerArguments(kDefaultPort), ServerEnvironment(), log_path_);
  if (!process) return std::unexpected(process.error());
  return std::optional<winproc::Process>(std::move(*process));
}

base::Status Lifecycle::Stop(const std::optional<winproc::Process>& process) {
  if (!process) return {};
  return runner_->Stop(*process);
}

bool Lifecycle::WaitReady(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // With a timeout of 0 the body does not run and no probe is made, whereas WaitReadyOrExit probes
  // at least once.
  while (Clock::now() < deadline) {
    if (answers()) return true;
    std::this_thread::sleep_for(kProbePause);
  }
  return false;
}

base::Status Lifecycle::WaitReadyOrExit(const std::optional<winproc::Process>& started,
                                        std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Comes before the exit check, so a server that answers counts as ready even if the started
    // process has already ended.
    if (answers()) return {};
    if (started && !runner_->Running(*started)) {
      const std::string how = runner_->HowEnded(*started);
      std::string message = fmt::format("the LLM server ended at start ({})", how.empty() ? "status unknown" : how);
      if (const std::string tail = lastLines(log_path_, log_start_, kTailLines); !tail.empty()) {
        message += "; its last output: " + tail;
      }
      return base::Fail(message);
    }
    if (Clock::now() >= deadline) return std::unexpected(ErrNotReady);
    // Keeps the last sleep within the deadline: with 100 ms left it sleeps 100 ms, not 300, and
    // one final probe follows.
    std::this_thread::sleep_for(std::min<Clock::duration>(kProbePause, deadline - Clock::now()));
  }
}

bool Lifecycle::Shutdown(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto ctx = base::Context::WithTimeout(base::Context::Background(), kShutdownRequestDeadline);
  // An unreachable server is already down. Other failures, such as a status 500, are passed over
  // and the polling below decides.
  if (auto sent = client_->RequestShutdown(*ctx); !sent && sent.error().Is(ErrUnavailable)) {
    return true;
  }
  while (Clock::now() < deadline) {
    if (!answers()) return true;
    std::this_thread::sleep_for(kProbePause);
  }
  return false;
}

base::Result<bool> Lifecycle::ReconcileRuntimeCtx(std::int64_t target, bool allowLower) {
  auto ctx = base::Context::WithTimeout(base::Context::Background(), kReconcileDeadline);
  auto current = client_->EffectiveCtxSize(*ctx);
  if (!current) return std::unexpected(current.error());
  // One test serves both the configured size and a loaded model's: with a target of 16384 and
  // 32768 in place, the size is stale only if allowLower is set.
  const auto stale = [&](std::int64_t size) { return allowLower ? size != target : size < target; };
  bool changed = false;
  if (stale(*current)) {
    if (auto set = client_->SetCtxSize(*ctx, target); !set) return std::unexpected(set.error());
    changed = true;
  }
  auto health = client_->GetHealth(*ctx);
  // Not an error, because the setting itself is already in line by now; only the unload is
  // skipped.
  if (!health) return changed;
  for (const auto& loaded : health->AllModelsLoaded) {
    // A size of 0 or less is taken as unknown and gives no reason to unload.
    if (loaded.RecipeOptions.CtxSize <= 0 || !stale(loaded.RecipeOptions.CtxSize)) continue;
    // Unload names no model, so the loop ends at the first stale one. If it fails, the result is
    // still true when the setting was changed above.
    return client_->Unload(*ctx).has_value() || changed;
  }
  return changed;
}

base::Result<bool> Lifecycle::EnsureRuntimeBackend(std::string_view backend) {
  auto ctx = base::Context::WithTimeout(base::Context::Background(), kReconcileDeadline);
  auto current = client_->EffectiveLlamaCppBackend(*ctx);
  if (!current) return std::unexpected(current.error());
  if (current->empty() || *current == backend) return false;
  if (auto set = client_->SetLlamaCppBackend(*ctx, backend); !set) {
    return std::unexpected(set.error());
  }
  // The loaded model's own backend is not looked at: after a change, one loaded model is enough to
  // unload. The outcome is ignored because the pin has already succeeded.
  if (auto health = client_->GetHealth(*ctx); health && !health->AllModelsLoaded.empty()) {
    (void)client_->Unload(*ctx);
  }
  return true;
}

}  // namespace lemonade
