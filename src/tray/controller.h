// The tray menu over the App: brings the window back, shows the four
// status lights as text, switches the default model, opens the settings
// page, restarts the gateway, opens the logs folder and quits the stack.
//
// Threads: the tray calls back on its own thread and never waits here;
// clicks are queued to the click loop (Open, Settings, Restart Gateway,
// View Logs, Quit, and the tray's exit that follows Quit) and to the model worker (model items, one click at a
// time, so two quick clicks save in the order they were made). The status
// poll runs on a thread of its own and alone touches the model map's
// items and their ticks. `mu_` guards the queues, the item-to-model index
// and the stop flag.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/ui_records.h"
#include "tray/tray.h"

namespace app {
class App;
}

namespace tray {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kTooltip = "Tolvane Nimbo Drovet — local AI gateway";

// "Node: OK", "Node: OK · <message>", "Node: DOWN", "Node: DOWN · <message>".
std::string StatusTitle(std::string_view prefix, const app::LightStatus& light);

// When the poll that follows one started at `last` runs: one period
// later, or, when a refresh overran, at the next period boundary still
// ahead (missed periods are skipped, not queued).
Clock::time_point NextPollAt(Clock::time_point last, Clock::duration period, Clock::time_point now);

class TrayController {
 public:
  TrayController(app::App& app, std::shared_ptr<Tray> tray,
                 Clock::duration period = std::chrono::seconds(2));
  ~TrayController();
  TrayController(const TrayController&) = delete;
  TrayController& operator=(const TrayController&) = delete;

  // Registers the tray (on the thread that then runs the shell's loop).
  base::Status Start();
  // Ends the click loop, the model worker and the poll and waits for
  // them; called once the shell's loop has ended.
  void Stop();

 private:
  enum class Action { Open, Settings, Restart, Logs, Quit, Exited };

  void onReady();
  void onExit();
  void onClicked(ItemId id);
  void showWindow();
  void onMenuClicks();
  void onModelClicks();
  void onStatusPoll();
  void refreshStatus();
  void refreshModels();
  void handleModelClick(const std::string& model);

  app::App& app_;
  const std::shared_ptr<Tray> tray_;
  const Clock::duration period_;

  // Set by onReady before the loops start, read-only afterwards.
  std::map<ItemId, Action> actions_;
  ItemId node_ = 0, openclaw_ = 0, lemonade_ = 0, gateway_ = 0, switchModel_ = 0;

  // Poll thread only: the model items, created once, hidden and shown.
  std::map<std::string, ItemId> modelItems_;

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;                    // guarded by mu_
  bool quitting_ = false;                    // guarded by mu_: Quit was chosen
  std::deque<Action> clicks_;                // guarded by mu_
  std::deque<std::string> modelClicks_;      // guarded by mu_
  std::map<ItemId, std::string> modelOfItem_;  // guarded by mu_

  // Started by onReady (on the tray's thread), joined by Stop.
  std::thread clickLoop_, modelWorker_, poll_;  // guarded by mu_
};

}  // namespace tray
