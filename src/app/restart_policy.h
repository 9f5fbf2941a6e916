// When a child that died on its own is started again: after 1 s, then
// twice as long each time up to 30 s; a child that ran for 2 minutes
// counts as healthy again and the wait starts over at 1 s; the fifth
// unexpected exit within 10 minutes pauses the restarts until the child is
// started on purpose (Reset). Pure; the caller serialises (the App's mu_).
#pragma once

#include <chrono>
#include <deque>

namespace app {

class RestartPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kFirstDelay = std::chrono::seconds(1);
  static constexpr auto kMaxDelay = std::chrono::seconds(30);
  static constexpr auto kHealthyAfter = std::chrono::minutes(2);
  static constexpr auto kWindow = std::chrono::minutes(10);
  static constexpr int kPauseAfter = 5;

  struct Decision {
    bool restart = false;
    std::chrono::milliseconds delay{0};
    int crashes = 0;  // unexpected exits within the window, this one included
    bool operator==(const Decision&) const = default;
  };

  // An unexpected exit at `now` of a child that had run for `ranFor`.
  Decision OnExit(Clock::time_point now, Clock::duration ranFor);
  // The child was started on purpose: crashes and pause are forgotten.
  void Reset();
  bool Paused() const { return paused_; }
  int Crashes() const { return static_cast<int>(exits_.size()); }

 private:
  std::deque<Clock::time_point> exits_;
  std::chrono::milliseconds next_{kFirstDelay};
  bool paused_ = false;
};

}  // namespace app
