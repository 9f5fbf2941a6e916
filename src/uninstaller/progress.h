// The uninstall's progress: the state the work task writes and the main
// thread reads, the window that shows it, and the loop that drives the
// window with a bar that glides towards the reported percentage.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace uninstaller {

class ProgressState {
 public:
  void Set(int percent, std::string message);
  std::pair<int, std::string> Read() const;

 private:
  mutable std::mutex mu_;
  int percent_ = 0;                                     // guarded by mu_
  std::string message_ = "Stopping running processes…";  // guarded by mu_
};

// A window with a title, two lines and a bar from 0 to 100, and neither a
// cancel nor a minimise button. Every call comes from the main thread.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  virtual void Start(std::string_view title) = 0;
  virtual void Set(int percent, std::string_view line1, std::string_view line2) = 0;
  // Handles the window system's pending messages without waiting.
  virtual void Pump() = 0;
  // The first call closes the window; later calls do nothing.
  virtual void Stop() = 0;
};

// Shows the progress until `done` holds: every `tick` the bar grows by at
// most 2 points towards the reported percentage (100 once done), and the
// loop ends when the bar shows 100 after the work is done. Without a
// window it only waits for `done`.
void DriveUntil(ProgressWindow* window, const std::atomic<bool>& done, const ProgressState& state,
                std::chrono::milliseconds tick = std::chrono::milliseconds(20));

}  // namespace uninstaller
