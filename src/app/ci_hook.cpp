/*
 * One mutex guards a process-wide function, and each emit copies it under the lock, then calls the
 * copy.
 */
#include "app/ci_hook.h"

#include <mutex>

namespace app {
namespace {

std::mutex hookMu;
std::function<void(std::string_view)> ciInstallHook;  // guarded by hookMu

}  // namespace

void setCIInstallHook(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(hookMu);
  ciInstallHook = std::move(hook);
}

void emitCILine(std::string_view line) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(hookMu);
    hook = ciInstallHook;
  }
  // The lock is already released, so the hook may call setCIInstallHook without deadlock.
  if (hook) hook(line);
}

}  // namespace app
