// Running the LLM server: start it unless one already answers, wait until
// it answers, ask it to shut down, and bring a running server's context
// size and llama.cpp backend in line (unloading a model loaded with
// settings that no longer apply). Holds no process handle and no lock:
// every operation only issues independent requests, so any thread may call
// (the server's log offset is an atomic, set by each start).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "lemonade/backends.h"
#include "lemonade/client.h"
#include "winproc/runner.h"

namespace lemonade {

class Lifecycle {
 public:
  Lifecycle(std::shared_ptr<winproc::ProcessRunner> runner, std::string exe_path,
            std::shared_ptr<Client> client);

  // The tool that lists and installs backends (the server's own command
  // line tool when never set).
  Lifecycle& WithCLI(std::shared_ptr<BackendCLI> cli);
  // Where a started server's output is appended (none when never set).
  Lifecycle& WithLog(std::string log_path);
  // Installs the backend of `recipe` unless already there.
  base::Status EnsureBackend(const base::Context& ctx, std::string_view recipe,
                             const ProgressFunc& progress);

  // The started process, or nullopt when a server already answered (it is
  // reused and never stopped by us); the runner's start error otherwise.
  base::Result<std::optional<winproc::Process>> Start();
  // Stops a process Start returned; nothing to do for nullopt.
  base::Status Stop(const std::optional<winproc::Process>& process);
  // True once the server answers within `timeout` (probing every 300 ms).
  bool WaitReady(std::chrono::milliseconds timeout);
  // As WaitReady, and when `started` (what Start returned) ends before it
  // answers, at once an error saying how it ended and, from its log, the
  // last lines it printed; nullopt waits as WaitReady. ErrNotReady when
  // the time ran out.
  base::Status WaitReadyOrExit(const std::optional<winproc::Process>& started,
                               std::chrono::milliseconds timeout);
  // Asks the server to exit; true once it no longer answers.
  bool Shutdown(std::chrono::milliseconds timeout);

  // Brings the running server's context size to `target` (lowering only
  // when allowed) and unloads a model loaded with a stale size; whether
  // anything changed.
  base::Result<bool> ReconcileRuntimeCtx(std::int64_t target, bool allowLower);
  base::Result<bool> EnsureRuntimeCtx(std::int64_t target) {
    return ReconcileRuntimeCtx(target, false);
  }
  // Pins the running server's llama.cpp backend (unless it reports none).
  base::Result<bool> EnsureRuntimeBackend(std::string_view backend);

 private:
  bool answers();

  std::shared_ptr<winproc::ProcessRunner> runner_;
  std::string exe_path_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<BackendCLI> cli_;
  std::string log_path_;
  std::atomic<std::uintmax_t> log_start_{0};  // the log's size at the last start
};

// Fixed error of WaitReadyOrExit when the server did not answer in time.
inline const base::Error ErrNotReady = base::Error::Fixed("not ready in time");

}  // namespace lemonade
