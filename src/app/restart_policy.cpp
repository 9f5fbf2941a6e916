/*
 * Records each exit, drops those older than the window, then decides; once paused, only Reset lets
 * restarts resume.
 */
#include "app/restart_policy.h"

#include <algorithm>

namespace app {

RestartPolicy::Decision RestartPolicy::OnExit(Clock::time_point now, Clock::duration ranFor) {
  if (ranFor >= kHealthyAfter) next_ = kFirstDelay;
  exits_.push_back(now);
  while (!exits_.empty() && now - exits_.front() > kWindow) exits_.pop_front();
  const int crashes = Crashes();
  if (paused_ || crashes >= kPauseAfter) {
    paused_ = true;
    return {.restart = false, .delay = {}, .crashes = crashes};
  }
  const auto delay = next_;
  // Doubled for the next exit, not this one: after handing out 16 s it stores 30 s, not 32.
  next_ = std::min<std::chrono::milliseconds>(next_ * 2, kMaxDelay);
  return {.restart = true, .delay = delay, .crashes = crashes};
}

void RestartPolicy::Reset() {
  exits_.clear();
  next_ = kFirstDelay;
  paused_ = false;
}

}  // namespace app
