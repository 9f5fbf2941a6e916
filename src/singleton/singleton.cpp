/*
 * Tries the platform lock first and, on success, moves it into one mutex-guarded slot, where it
 * stays until Release empties the slot or a later successful Acquire replaces it.
 */
#include "singleton/singleton.h"

#include <mutex>
#include <optional>

#include "platform/instance_lock.h"

namespace singleton {
namespace {

std::mutex g_mu;
std::optional<platform::InstanceLock> g_held;  // guarded by g_mu

}  // namespace

base::Result<bool> Acquire(std::string_view name) {
  auto lock = platform::InstanceLock::TryAcquire(name);
  if (!lock) return std::unexpected(lock.error());
  if (!lock->has_value()) return false;
  std::lock_guard guard(g_mu);
  g_held = std::move(*lock);
  return true;
}

void Release() {
  std::lock_guard guard(g_mu);
  g_held.reset();
}

}  // namespace singleton
