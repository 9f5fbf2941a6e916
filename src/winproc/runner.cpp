#include "winproc/runner.h"

#include <chrono>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "base/text_format.h"
#include "platform/process.h"

namespace winproc {
namespace {

using namespace std::chrono_literals;

// The deadline bounds the polling only. The settle time comes on top, so a call that succeeds late
// can take about 3 + 1.5 = 4.5 s.
constexpr auto kKillByNameDeadline = 3s;
constexpr auto kKillByNameSettle = 1500ms;
constexpr auto kKillByNamePoll = 50ms;

base::Result<Process> spawn(std::string_view exe,
                            const std::vector<std::string>& args,
                            const Env& env,
                            const platform::OutputFile* output) {
  auto pid = platform::SpawnDetached(
      {.exe = std::string(exe), .args = args, .env = env, .output = output});
  if (!pid) return std::unexpected(pid.error());
  return Process{*pid, std::string(exe)};
}

}  // namespace

base::Status ExecRunner::KillByName(std::string_view image) {
  // Nothing is taken from this call: the polling below decides the outcome, so an image that was
  // never running counts as success.
  platform::KillProcessesByImage(image);
  const auto deadline = std::chrono::steady_clock::now() + kKillByNameDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!platform::IsImageRunning(image)) {
      // The image is gone; give the system a moment to release its files
      // and ports before the caller reuses them.
      std::this_thread::sleep_for(kKillByNameSettle);
      return {};
    }
    std::this_thread::sleep_for(kKillByNamePoll);
  }
  return base::Failf("KillByName {}: image still present after taskkill /F",
                     base::Quote(image));
}

base::Result<Process> ExecRunner::Start(std::string_view exe,
                                        const std::vector<std::string>& args,
                                        const Env& env) {
  return spawn(exe, args, env, nullptr);
}

base::Result<Process> ExecRunner::StartWithLog(
    std::string_view exe, const std::vector<std::string>& args, const Env& env,
    std::string_view log_path) {
  if (log_path.empty()) return Start(exe, args, env);
  const std::string dir = base::DirName(log_path);
  // A failure here is not final: the open below is still tried, and only when that fails too does
  // the child start without its log.
  if (auto made = base::MakeDirs(dir); !made) {
    base::Logf("winproc: mkdir {} failed ({}) — output may be lost", dir,
               made.error());
  }
  auto file = platform::OutputFile::OpenAppend(log_path);
  if (!file) {
    base::Logf("winproc: open {} for stdout failed ({}) — output will be lost",
               log_path, file.error());
    return spawn(exe, args, env, nullptr);
  }
  // Our handle closes when `file` goes out of scope; the child keeps its own.
  return spawn(exe, args, env, &*file);
}

base::Status ExecRunner::Stop(const Process& p) {
  return platform::KillProcessTree(p.Pid);
}

base::Status ExecRunner::End(const Process& p, std::chrono::milliseconds grace) {
  return platform::EndProcessTree(p.Pid, grace);
}

bool ExecRunner::Running(const Process& p) { return platform::IsProcessRunning(p.Pid); }

std::string ExecRunner::HowEnded(const Process& p) { return platform::HowChildEnded(p.Pid); }

std::shared_ptr<ProcessRunner> NewExecRunner() {
  return std::make_shared<ExecRunner>();
}

}  // namespace winproc
