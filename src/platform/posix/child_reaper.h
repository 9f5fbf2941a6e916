// Reaps the detached children this process started, so that a child that
// ends by itself never lingers as a zombie, without touching children that
// other code waits for (only tracked pids are waited on, never -1).
// Safe for concurrent use; the background thread is owned by the single
// instance and joined when the process exits.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace platform::posix {

class ChildReaper {
 public:
  static ChildReaper& Instance();
  ~ChildReaper();

  void Track(pid_t pid);
  // Stops tracking `pid` and waits for it to end; false when it was not
  // tracked (never started here, or already reaped).
  bool ForgetAndWait(pid_t pid);
  // The wait status of a tracked child that ended by itself (as waitpid
  // reports it); nullopt while it runs or when unknown. The last 64 are
  // kept.
  std::optional<int> EndStatus(pid_t pid);

 private:
  ChildReaper() = default;
  void loop();

  std::mutex mu_;
  std::condition_variable wake_;
  std::set<pid_t> tracked_;  // guarded by mu_
  std::deque<std::pair<pid_t, int>> ended_;  // guarded by mu_, newest last
  bool stopping_ = false;    // guarded by mu_
  std::thread thread_;       // started by the first Track, joined in ~ChildReaper
};

}  // namespace platform::posix
