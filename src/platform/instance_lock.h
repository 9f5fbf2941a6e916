// A named lock that exists once per machine ("Global\" names) or per user
// session (other names) and is held while its owner lives. Windows: a
// named mutex, whose existence is the lock. Elsewhere: an advisory lock on
// a file named after the lock. Not inherited by child processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace platform {

class InstanceLock {
 public:
  // The lock when it was free, nullopt when another owner holds it.
  static base::Result<std::optional<InstanceLock>> TryAcquire(
      std::string_view name);
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();  // releases the lock

 private:
  explicit InstanceLock(std::intptr_t native) : native_(native) {}
  std::intptr_t native_;
};

}  // namespace platform
