#include "platform/posix/child_reaper.h"

#include "platform/posix/child_guard.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>

namespace platform::posix {

ChildReaper& ChildReaper::Instance() {
  static ChildReaper reaper;
  return reaper;
}

ChildReaper::~ChildReaper() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ChildReaper::Track(pid_t pid) {
  {
    std::lock_guard lock(mu_);
    tracked_.insert(pid);
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  }
  wake_.notify_all();
}

bool ChildReaper::ForgetAndWait(pid_t pid) {
  {
    std::lock_guard lock(mu_);
    if (tracked_.erase(pid) == 0) return false;
  }
  // Waiting happens outside the lock; the loop no longer looks at pid.
  (void)ReapChild(pid, true);
  return true;
}

std::optional<int> ChildReaper::EndStatus(pid_t pid) {
  std::lock_guard lock(mu_);
  for (auto it = ended_.rbegin(); it != ended_.rend(); ++it) {
    if (it->first == pid) return it->second;
  }
  return std::nullopt;
}

void ChildReaper::loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // WNOHANG never blocks, so polling under the lock is fine and keeps
    // ForgetAndWait from waiting on a pid this loop is reaping.
    for (auto it = tracked_.begin(); it != tracked_.end();) {
      bool notOurs = false;
      const auto status = ReapChild(*it, false, &notOurs);
      if (status) {
        ended_.emplace_back(*it, *status);
        if (ended_.size() > 64) ended_.pop_front();
      }
      it = status || notOurs ? tracked_.erase(it) : std::next(it);
    }
    if (tracked_.empty()) {
      wake_.wait(lock, [this] { return stopping_ || !tracked_.empty(); });
    } else {
      wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
}

}  // namespace platform::posix
