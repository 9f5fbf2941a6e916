#include "platform/process.h"

namespace platform {

// A moved-from Child owns nothing: no handle, nothing left to wait for.
Child::Child(Child&& other) noexcept
    : pid_(other.pid_), handle_(other.handle_), waited_(other.waited_) {
  other.handle_ = -1;
  other.waited_ = true;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    handle_ = other.handle_;
    waited_ = other.waited_;
    other.handle_ = -1;
    other.waited_ = true;
  }
  return *this;
}

Child::~Child() { release(); }

}  // namespace platform
