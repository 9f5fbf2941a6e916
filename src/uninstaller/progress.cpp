/*
 * Links the thread that does the work to the one that draws: ProgressState hands over percentage
 * and message together under its mutex, and DriveUntil polls it every tick. The caller opens and
 * closes the window itself.
 */
#include "uninstaller/progress.h"

#include <thread>

#include "uninstaller/texts.h"

namespace uninstaller {

void ProgressState::Set(int percent, std::string message) {
  std::lock_guard lock(mu_);
  percent_ = percent;
  message_ = std::move(message);
}

std::pair<int, std::string> ProgressState::Read() const {
  std::lock_guard lock(mu_);
  return {percent_, message_};
}

void DriveUntil(ProgressWindow* window, const std::atomic<bool>& done, const ProgressState& state,
                std::chrono::milliseconds tick) {
  if (window == nullptr) {
    while (!done.load()) std::this_thread::sleep_for(tick);
    return;
  }
  int shown = 0;
  bool finished = false;
  auto next = std::chrono::steady_clock::now();
  while (true) {
    window->Pump();
    auto [percent, message] = state.Read();
    finished = finished || done.load();
    const int target = finished ? 100 : percent;
    // From 25 towards 40 this gives 27, 29 … 39, then 40; a lower target is taken at once.
    shown = target >= shown + 2 ? shown + 2 : target;
    window->Set(shown, kProgressLine1, message);
    if (finished && shown >= 100) break;
    next += tick;
    std::this_thread::sleep_until(next);
  }
  window->Pump();
}

}  // namespace uninstaller
