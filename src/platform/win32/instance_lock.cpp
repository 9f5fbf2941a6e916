/*
 * A named mutex serves as a lock between processes: whoever creates it first holds it until the
 * handle closes. TryAcquire returns an empty optional when it is already held, and an error only
 * for other failures. Moves pass the handle on and leave 0, which means nothing to close.
 */
#include "platform/instance_lock.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {

base::Result<std::optional<InstanceLock>> InstanceLock::TryAcquire(
    std::string_view name) {
  const std::wstring wname = win32::Widen(name);
  // Created not owned: the mutex's existence is the lock.
  HANDLE h = CreateMutexW(nullptr, FALSE, wname.c_str());
  const DWORD err = GetLastError();
  // An existing mutex still yields a valid handle; keeping it open would keep the name taken after
  // the real holder ends.
  if (h != nullptr && err == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return std::optional<InstanceLock>();
  }
  if (h == nullptr) {
    if (err == ERROR_ACCESS_DENIED) return std::optional<InstanceLock>();
    return std::unexpected(win32::ErrorFromCode("create mutex", err));
  }
  return std::optional<InstanceLock>(InstanceLock(reinterpret_cast<std::intptr_t>(h)));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : native_(other.native_) {
  other.native_ = 0;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (native_ != 0) CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = other.native_;
    other.native_ = 0;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (native_ != 0) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

}  // namespace platform
