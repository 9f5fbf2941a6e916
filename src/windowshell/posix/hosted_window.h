// The program's side of the Linux window. The window itself (GTK and
// WebKitGTK) runs in a process of its own, the program's executable started
// as the window's host (window_host.cpp), which ends with the view: while
// the program waits in the tray it maps no engine library at all. This
// shell starts that process when the window is first shown and again when
// it is asked for after a release, carries page calls, events, the close
// and the file dialog over their channel, and ends the process a grace
// after the window was closed to the tray. The program's main thread runs
// the tray's GTK loop (or, without a tray, only waits for the quit).
//
// Thread safety: Run owns the calling thread; every other operation may
// be called from any thread. mu_ guards the window's state (which process
// shows it, whether it is to be shown, the release's deadlines); no lock
// is held while a message is sent or a process is waited for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/background_jobs.h"
#include "gtkdesktop/desktop_module.h"
#include "windowshell/posix/host_channel.h"
#include "windowshell/posix/pending_answers.h"
#include "windowshell/windowshell.h"

namespace windowshell::posix {

class HostedWindowShell final : public WindowShell, public std::enable_shared_from_this<HostedWindowShell> {
 public:
  explicit HostedWindowShell(Options options) : options_(std::move(options)) {}

  base::Status Run(const shell::WindowOptions& options, const shell::Hooks& hooks, shell::Dispatch dispatch) override;
  void Emit(std::string_view name, const std::optional<nlohmann::json>& payload) override;
  void Show() override;
  void Hide() override;
  void Quit() override;
  void RequestClose() override;
  base::Status OpenURL(std::string_view url) override;
  base::Result<std::string> OpenFileDialog(std::string_view title) override;

 private:
  using Clock = std::chrono::steady_clock;

  // One run of the window's process.
  struct WindowProcess {
    int pid = 0;
    std::unique_ptr<HostChannel> channel;
    bool again = false;             // a page shown before this one
    Clock::time_point askedAt;      // when the window was asked for
    PendingAnswers picks;           // file dialogs waiting for the user
    std::thread reader;             // follow(); joined by endWindow or joinEnded
    std::promise<void> ended;       // set when its channel has closed
    bool ending = false;            // guarded by mu_: we asked it to end
  };

  // Sends `message` to the window's process, or holds it while one starts.
  void tell(nlohmann::json message);
  // Starts the window's process; false (logged) when it cannot start.
  bool startWindow(bool again, Clock::time_point asked);
  // Reads what the window's process says until its channel closes.
  void follow(const std::shared_ptr<WindowProcess>& window);
  void handle(const std::shared_ptr<WindowProcess>& window, const nlohmann::json& message);
  // Asks the process to end, kills it when it does not, and joins.
  static void endWindow(const std::shared_ptr<WindowProcess>& window);
  // The grace after a close to the tray, then the memory handed back.
  void releaseLoop(std::stop_token stop);
  void releaseIfStillHidden();
  // Joins the readers of the processes that ended unasked.
  void joinEnded();
  void wakeLoop();

  const Options options_;
  shell::Hooks hooks_;                  // set by Run before any thread starts
  shell::Dispatch dispatch_;            // likewise
  shell::WindowOptions windowOptions_;  // likewise
  base::BackgroundJobs calls_;          // page calls and the close question

  std::mutex mu_;
  std::condition_variable_any changed_;  // with mu_: a deadline or quitting_ changed
  std::shared_ptr<WindowProcess> window_;  // guarded by mu_; null: none runs
  // Those that ended unasked, their readers to be joined; guarded by mu_.
  std::vector<std::shared_ptr<WindowProcess>> endedUnasked_;
  bool starting_ = false;                  // guarded by mu_: one is being started
  std::deque<nlohmann::json> held_;        // guarded by mu_: for the one starting
  bool shown_ = false;                     // guarded by mu_: the window is to be seen
  bool painted_ = false;                   // guarded by mu_: a page has shown once
  bool quitting_ = false;                  // guarded by mu_
  std::optional<base::Error> failed_;      // guarded by mu_: why the first window never showed
  std::optional<Clock::time_point> releaseAt_;  // guarded by mu_
  std::optional<Clock::time_point> trimAt_;     // guarded by mu_
  const gtkdesktop::TrayModule* trayLoop_ = nullptr;  // guarded by mu_; set by Run
};

}  // namespace windowshell::posix
