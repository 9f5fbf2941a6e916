/*
 * Turns tray callbacks into work on three threads and writes the stack's state back into the menu.
 * Once the tray reports ready, the fixed items are added and the loops are started. A click is
 * looked up by item id and queued, so a gateway restart or a settings save does not hold up the
 * tray's thread. The poll rewrites the status lines and the model items at a steady beat. Quit
 * goes out through the tray and comes back as a queued exit, which stops the stack and ends the
 * click loop.
 */
#include "tray/controller.h"

#include <set>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/log.h"

namespace tray {

std::string StatusTitle(std::string_view prefix, const app::LightStatus& light) {
  std::string title(prefix);
  title += light.ok ? "OK" : "DOWN";
  if (!light.message.empty()) title += " · " + light.message;
  return title;
}

Clock::time_point NextPollAt(Clock::time_point last, Clock::duration period, Clock::time_point now) {
  const Clock::time_point next = last + period;
  // A zero or negative period returns here, before the division below could divide by zero.
  if (next > now || period <= Clock::duration::zero()) return next;
  // Whole periods elapsed, rounded down, plus one. With `last` at 0, a 2 s period and `now` at 4.5
  // s that is 2 + 1 periods, so 6 s.
  return last + period * ((now - last) / period + 1);
}

TrayController::TrayController(app::App& app, std::shared_ptr<Tray> tray, Clock::duration period)
    : app_(app), tray_(std::move(tray)), period_(period) {}

TrayController::~TrayController() { Stop(); }

base::Status TrayController::Start() {
  return tray_->Start({
      .ready = [this] { onReady(); },
      .exit = [this] { onExit(); },
      .clicked = [this](ItemId id) { onClicked(id); },
  });
}

void TrayController::Stop() {
  // The handles are moved out under the lock but joined after its release: the loops need mu_ to
  // see stopping_, so joining while holding it would deadlock. A second call, such as the
  // destructor's after an explicit Stop, finds empty handles and joins nothing.
  std::thread clicks, models, poll;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    clicks = std::move(clickLoop_);
    models = std::move(modelWorker_);
    poll = std::move(poll_);
  }
  wake_.notify_all();
  for (std::thread* t : {&clicks, &models, &poll}) {
    if (t->joinable()) t->join();
  }
}

void TrayController::onReady() {
  base::Logf("tray: the icon is in the notification area");
  tray_->SetIcon();
  tray_->SetTooltip(kTooltip);

  const ItemId open = tray_->Add({.title = "Open Tolvane Nimbo Drovet", .tooltip = "Show the main window"});
  tray_->AddSeparator();
  const ItemId status = tray_->Add({.title = "Status", .tooltip = "Daemon health"});
  node_ = tray_->Add({.title = "Node: …", .tooltip = "Bundled portable Node", .parent = status});
  openclaw_ = tray_->Add({.title = "OpenClaw: …", .tooltip = "npm package install", .parent = status});
  lemonade_ = tray_->Add({.title = "Ollama: …", .tooltip = "Local Ollama daemon", .parent = status});
  gateway_ = tray_->Add({.title = "Gateway: …", .tooltip = "OpenClaw gateway /health", .parent = status});
  // These lines only show text, and their ids are not in actions_, so onClicked would drop a click
  // on them anyway.
  for (ItemId id : {node_, openclaw_, lemonade_, gateway_}) tray_->SetEnabled(id, false);
  switchModel_ = tray_->Add({.title = "Switch Model", .tooltip = "Pick the default Ollama model"});
  tray_->AddSeparator();
  const ItemId settings = tray_->Add({.title = "Settings…", .tooltip = "Open settings page"});
  const ItemId restart = tray_->Add({.title = "Restart Gateway", .tooltip = "Bounce the OpenClaw gateway"});
  const ItemId logs = tray_->Add({.title = "View Logs", .tooltip = "Open the logs folder"});
  tray_->AddSeparator();
  const ItemId quit = tray_->Add({.title = "Quit", .tooltip = "Stop the gateway + Ollama and exit"});

  std::lock_guard lock(mu_);
  actions_ = {{open, Action::Open},
              {settings, Action::Settings},
              {restart, Action::Restart},
              {logs, Action::Logs},
              {quit, Action::Quit}};
  // Once Stop has collected the handles no loop may start, since that call would not join it.
  if (stopping_) return;
  clickLoop_ = std::thread([this] { onMenuClicks(); });
  modelWorker_ = std::thread([this] { onModelClicks(); });
  poll_ = std::thread([this] { onStatusPoll(); });
}

void TrayController::onExit() {
  {
    std::lock_guard lock(mu_);
    // The exit uses the same queue as the clicks, so StopLifecycle runs on the click loop and not
    // on the tray's thread.
    clicks_.push_back(Action::Exited);
  }
  wake_.notify_all();
}

void TrayController::onClicked(ItemId id) {
  {
    std::lock_guard lock(mu_);
    if (auto action = actions_.find(id); action != actions_.end()) {
      clicks_.push_back(action->second);
    } else if (auto model = modelOfItem_.find(id); model != modelOfItem_.end()) {
      modelClicks_.push_back(model->second);
    } else {
      return;
    }
  }
  // The loops share one condition variable but wait for different things; notify_one could wake
  // one with nothing to do and leave the click lying.
  wake_.notify_all();
}

void TrayController::showWindow() {
  if (auto ctx = app_.shellContext()) ctx->Show();
}

void TrayController::onMenuClicks() {
  for (;;) {
    Action action;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !clicks_.empty(); });
      if (stopping_) return;
      action = clicks_.front();
      clicks_.pop_front();
      // After Quit only the tray's exit matters.
      if (quitting_ && action != Action::Exited) continue;
      // Set in the same lock hold that takes the click, so the model worker sees it before it
      // handles another one.
      if (action == Action::Quit) quitting_ = true;
    }
    switch (action) {
      case Action::Open:
        showWindow();
        break;
      case Action::Settings:
        showWindow();
        if (app_.shellContext()) app_.emit("tray:open-settings", std::nullopt);
        break;
      case Action::Restart:
        if (auto restarted = app_.RestartGateway(); !restarted) {
          base::Logf("tray: restart gateway: {}", restarted.error());
        }
        break;
      case Action::Logs:
        app_.OpenLogs();
        break;
      case Action::Quit:
        base::Logf("tray: quit");
        app_.QuitApp();
        // The loop goes on after this: the tray's exit callback queues Exited, and that ends it.
        tray_->Quit();
        break;
      case Action::Exited:
        app_.StopLifecycle();
        return;
    }
  }
}

void TrayController::onModelClicks() {
  for (;;) {
    std::string model;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !modelClicks_.empty(); });
      if (stopping_) return;
      model = std::move(modelClicks_.front());
      modelClicks_.pop_front();
      // The click is already off the queue, so this discards it.
      if (quitting_) continue;
    }
    handleModelClick(model);
  }
}

// The save is one read-modify-write under the App's settings turn, so a
// page Save that landed meanwhile keeps its other changes. The tick
// follows on the next poll.
void TrayController::handleModelClick(const std::string& model) {
  base::Logf("tray: default model -> {}", model);
  (void)app_.SetDefaultModel(model);
  (void)app_.RestartGateway();
}

void TrayController::onStatusPoll() {
  Clock::time_point started = Clock::now();
  for (;;) {
    // Refreshing runs without mu_, so clicks can still be queued meanwhile; refreshModels also
    // takes the lock itself.
    refreshStatus();
    refreshModels();
    std::unique_lock lock(mu_);
    const Clock::time_point next = NextPollAt(started, period_, Clock::now());
    // Clicks notify wake_ too, but the predicate looks only at stopping_, so they do not bring a
    // poll forward. False means the time was reached.
    if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    started = next;
  }
}

void TrayController::refreshStatus() {
  const app::BootstrapStatus status = app_.GetBootstrapStatus();
  tray_->SetTitle(node_, StatusTitle("Node: ", status.node));
  tray_->SetTitle(openclaw_, StatusTitle("OpenClaw: ", status.openclaw));
  tray_->SetTitle(lemonade_, StatusTitle("Lemonade: ", status.lemonade));
  tray_->SetTitle(gateway_, StatusTitle("Gateway: ", status.gateway));
}

void TrayController::refreshModels() {
  const std::vector<lemonade::Model> listed = app_.ListLemonadeModels();
  const std::string current = app_.GetSettings().DefaultModel;
  std::set<std::string> seen;
  for (const auto& model : listed) {
    // A model listed twice gets one item.
    if (!seen.insert(model.ID).second) continue;
    const bool ticked = model.ID == current;
    if (auto item = modelItems_.find(model.ID); item != modelItems_.end()) {
      tray_->SetChecked(item->second, ticked);
      continue;
    }
    const ItemId id = tray_->Add({.title = model.ID,
                                  .tooltip = "Make this the default model",
                                  .checkable = true,
                                  .checked = ticked,
                                  .parent = switchModel_});
    modelItems_.emplace(model.ID, id);
    // onClicked reads this index on the tray's thread, unlike modelItems_. A click that lands
    // between Add and this insert is ignored.
    std::lock_guard lock(mu_);
    modelOfItem_.emplace(id, model.ID);
  }
  for (const auto& [model, id] : modelItems_) tray_->SetVisible(id, seen.contains(model));
}

}  // namespace tray
