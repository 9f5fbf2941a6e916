// Linux: uninstallers run as plain children (there is no hidden desktop),
// and the deferred deletion is this program again, detached.
#include <cstdio>

#include "platform/environment.h"
#include "platform/process.h"
#include "uninstaller/launch.h"

namespace uninstaller {

// Runs a program to its end within `limit`. A non-zero exit code comes back as a value for the
// caller to judge; an error means that the program did not start or ran too long.
base::Result<int> RunHidden(std::string_view exe, const std::vector<std::string>& args, std::chrono::seconds limit) {
  // A steady clock, so that a change of the system time neither shortens nor stretches the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  // The callback stores its answer in timedOut as it gives it. That flag alone tells a run that
  // was given up on from one that failed to start.
  auto run = platform::RunCommand({.exe = std::string(exe),
                                   .args = args,
                                   .merge_stderr = true,
                                   .hidden = true,
                                   .cancelled = [&] { return timedOut = std::chrono::steady_clock::now() >= deadline; }});
  if (!run) {
    // With a limit of 10 minutes the text ends "after 600 s".
    if (timedOut) return base::Failf("wait {}: still running after {} s", exe, limit.count());
    return base::WrapErr("start " + std::string(exe), run.error());
  }
  return run->exit_code;
}

bool StartDeferredDelete(const DeletePlan& plan) {
  auto self = platform::ExecutablePath();
  if (!self) {
    std::fprintf(stderr, "[WARN] cleanup: detached delete also failed to start: %s\n", self.error().Message().c_str());
    return false;
  }
  // The child gets the switch, our process id and the plan as JSON, and it starts in "/" rather
  // than in a folder the plan may delete.
  auto pid = platform::SpawnDetached(
      {.exe = *self,
       .args = {std::string(kDeferredDeleteSwitch), std::to_string(platform::CurrentPid()), PlanToJSON(plan)},
       .working_dir = "/",
       .outlives_us = true});
  if (!pid) {
    std::fprintf(stderr, "[WARN] cleanup: detached delete also failed to start: %s\n", pid.error().Message().c_str());
    return false;
  }
  std::fprintf(stderr, "[INFO] cleanup: a detached process (pid %d) deletes the folders once this one has ended\n",
               *pid);
  return true;
}

}  // namespace uninstaller
