#include "windowshell/posix/hosted_window.h"

#include <sys/socket.h>
#include <unistd.h>

#include "base/log.h"
#include "platform/allocator.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "windowshell/posix/host_messages.h"

namespace windowshell::posix {
namespace {

using Json = nlohmann::json;

// Events for a page that is still being made are held, a bounded few; the
// page reads the program's state itself once it is there.
constexpr std::size_t kMostHeld = 64;
// How long the window's process may take to end when asked.
constexpr auto kEndWait = std::chrono::seconds(3);
// After a release, the view's teardown settles before the memory goes back.
constexpr auto kTrimAfterRelease = std::chrono::seconds(2);

long long msSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

base::Status HostedWindowShell::Run(const shell::WindowOptions& options, const shell::Hooks& hooks,
                                    shell::Dispatch dispatch) {
  const auto started = Clock::now();
  hooks_ = hooks;
  dispatch_ = std::move(dispatch);
  windowOptions_ = options;
  {
    std::lock_guard lock(mu_);
    shown_ = true;
    starting_ = true;
    // The tray, when the program has one, lives on the GTK loop of its
    // module, which this thread runs.
    trayLoop_ = gtkdesktop::LoadedTrayModule();
  }
  if (!startWindow(false, started)) return base::Fail("window shell: the window's process did not start");
  std::jthread releaser([this](std::stop_token stop) { releaseLoop(std::move(stop)); });
  std::thread startup;
  if (hooks_.startup) startup = std::thread([this] { hooks_.startup(shared_from_this()); });

  const gtkdesktop::TrayModule* loop = nullptr;
  {
    std::unique_lock lock(mu_);
    if (!quitting_ && trayLoop_) loop = trayLoop_;
    if (!loop) changed_.wait(lock, [this] { return quitting_; });
  }
  if (loop) loop->runLoop();

  std::shared_ptr<WindowProcess> window;
  {
    // A window being started as the quit came is ended with the rest.
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return !starting_; });
    window = std::move(window_);
    if (window) window->ending = true;
  }
  if (window) endWindow(window);
  joinEnded();
  releaser.request_stop();
  releaser.join();
  if (startup.joinable()) startup.join();
  calls_.JoinAll();
  if (hooks_.shutdown) hooks_.shutdown();
  std::lock_guard lock(mu_);
  if (failed_) return std::unexpected(*failed_);
  return {};
}

void HostedWindowShell::Emit(std::string_view name, const std::optional<Json>& payload) {
  Json message{{"op", op::kEmit}, {"name", name}};
  if (payload) message["payload"] = *payload;
  tell(std::move(message));
}

void HostedWindowShell::Show() {
  bool start = false;
  {
    std::lock_guard lock(mu_);
    if (quitting_) return;
    shown_ = true;
    releaseAt_.reset();
    trimAt_.reset();
    changed_.notify_all();
    start = !window_ && !starting_;
    starting_ = starting_ || start;
  }
  if (start) {
    joinEnded();
    base::Logf("window: making the page again");
    (void)startWindow(true, Clock::now());
    return;
  }
  tell({{"op", op::kShow}});
}

void HostedWindowShell::Hide() {
  {
    std::lock_guard lock(mu_);
    shown_ = false;
    if (options_.releaseAfter > std::chrono::milliseconds::zero()) {
      releaseAt_ = Clock::now() + options_.releaseAfter;
      changed_.notify_all();
    }
  }
  tell({{"op", op::kHide}});
}

void HostedWindowShell::Quit() {
  const gtkdesktop::TrayModule* loop = nullptr;
  {
    std::lock_guard lock(mu_);
    quitting_ = true;
    loop = trayLoop_;
    changed_.notify_all();
  }
  if (loop) loop->quitLoop();
}

void HostedWindowShell::RequestClose() { tell({{"op", op::kClose}}); }

base::Status HostedWindowShell::OpenURL(std::string_view url) {
  return platform::OpenWithDefaultHandler(url);
}

base::Result<std::string> HostedWindowShell::OpenFileDialog(std::string_view title) {
  std::shared_ptr<WindowProcess> window;
  {
    std::lock_guard lock(mu_);
    window = window_;
  }
  auto pick = window ? window->picks.Ask() : std::nullopt;
  if (!pick) return base::Fail("the window is closed");
  auto& [id, answer] = *pick;
  if (auto sent = window->channel->Send({{"op", op::kPick}, {"id", id}, {"title", title}}); !sent) {
    window->picks.Settle(id, std::unexpected(sent.error()));
  }
  auto chosen = answer.get();
  if (!chosen) return std::unexpected(chosen.error());
  return chosen->is_string() ? chosen->get<std::string>() : std::string();
}

void HostedWindowShell::tell(Json message) {
  std::shared_ptr<WindowProcess> window;
  {
    std::lock_guard lock(mu_);
    if (starting_) {
      if (held_.size() == kMostHeld) held_.pop_front();
      held_.push_back(std::move(message));
      return;
    }
    window = window_;
  }
  // None: the window was let go; the page made again reads the state.
  if (window) (void)window->channel->Send(message);
}

bool HostedWindowShell::startWindow(bool again, Clock::time_point asked) {
  const auto failed = [this](const base::Error& why) {
    base::Logf("window: its process cannot start: {}", why);
    std::lock_guard lock(mu_);
    starting_ = false;
    held_.clear();
    changed_.notify_all();
    return false;
  };
  auto exe = platform::ExecutablePath();
  if (!exe) return failed(exe.error());
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return failed(base::ErrorFromErrno("socketpair", errno));
  }
  // Its lines (and the toolkit's warnings) go to the program's log.
  std::optional<platform::OutputFile> output;
  if (!options_.logFile.empty()) {
    if (auto opened = platform::OutputFile::OpenAppend(options_.logFile)) output = std::move(*opened);
  }
  auto pid = platform::SpawnDetached(
      {.exe = *exe, .args = {op::kHostSwitch}, .output = output ? &*output : nullptr, .channel = pair[1]});
  ::close(pair[1]);
  if (!pid) {
    ::close(pair[0]);
    return failed(pid.error());
  }
  auto window = std::make_shared<WindowProcess>();
  window->pid = *pid;
  window->channel = std::make_unique<HostChannel>(pair[0]);
  window->again = again;
  window->askedAt = asked;
  const shell::WindowOptions& o = windowOptions_;
  (void)window->channel->Send({{"op", op::kStart},
                               {"title", o.title},
                               {"width", o.width},
                               {"height", o.height},
                               {"red", o.red},
                               {"green", o.green},
                               {"blue", o.blue},
                               {"alpha", o.alpha},
                               {"connectTo", options_.connectTo}});
  // What was asked of the window meanwhile goes first, in order; then the
  // process is the window's, and messages go straight to it.
  for (;;) {
    std::deque<Json> held;
    {
      std::lock_guard lock(mu_);
      if (held_.empty()) {
        starting_ = false;
        changed_.notify_all();
        window_ = window;
        window->reader = std::thread([self = shared_from_this(), window] { self->follow(window); });
        break;
      }
      held.swap(held_);
    }
    for (const auto& message : held) (void)window->channel->Send(message);
  }
  return true;
}

void HostedWindowShell::follow(const std::shared_ptr<WindowProcess>& window) {
  while (auto message = window->channel->Receive()) handle(window, *message);
  window->picks.CloseAll(base::Error("the window has closed"));
  bool asked = false;
  bool quit = false;
  {
    std::lock_guard lock(mu_);
    asked = window->ending;
    if (window_ == window) {
      window_ = nullptr;
      shown_ = false;
    }
    // Nobody waits for this one: its reader is joined later.
    if (!asked) endedUnasked_.push_back(window);
    // The first window never showed its page: the program has no window,
    // as when the display cannot be opened.
    if (!asked && !painted_ && !window->again) {
      failed_ = base::Error("window shell: the window's process ended before its page showed");
      quit = true;
    }
  }
  if (!asked) {
    const std::string how = platform::HowChildEnded(window->pid);
    base::Logf("window: its process ended unasked{}", how.empty() ? "" : " (" + how + ")");
  }
  window->ended.set_value();
  if (quit) Quit();
}

void HostedWindowShell::handle(const std::shared_ptr<WindowProcess>& window, const Json& message) {
  const std::string op = message.value("op", "");
  if (op == op::kCall) {
    calls_.Run([this, window, id = message.value("id", 0), name = message.value("name", ""),
                args = message.value("args", Json::array())] {
      (void)window->channel->Send(AnswerMessage(op::kAnswer, id, dispatch_(name, args)));
    });
  } else if (op == op::kPainted) {
    bool first = false;
    {
      std::lock_guard lock(mu_);
      first = !painted_;
      painted_ = true;
    }
    if (window->again) {
      base::Logf("window: page loaded again {} ms after the window was asked for", msSince(window->askedAt));
    } else {
      base::Logf("window: page loaded {} ms after the window shell started", msSince(window->askedAt));
    }
    if (first && hooks_.painted) hooks_.painted();
  } else if (op == op::kClosing) {
    // The hook hides the window, or refuses nothing and the program ends.
    calls_.Run([this] {
      if (!hooks_.beforeClose || !hooks_.beforeClose()) Quit();
    });
  } else if (op == op::kPicked) {
    window->picks.Settle(message.value("id", 0), AnswerIn(message));
  }
}

void HostedWindowShell::endWindow(const std::shared_ptr<WindowProcess>& window) {
  (void)window->channel->Send({{"op", op::kQuit}});
  if (window->ended.get_future().wait_for(kEndWait) != std::future_status::ready) {
    base::Logf("window: its process did not end when asked; ending it");
    (void)platform::KillProcessTree(window->pid);
    window->channel->Close();
  }
  window->reader.join();
}

void HostedWindowShell::joinEnded() {
  std::vector<std::shared_ptr<WindowProcess>> ended;
  {
    std::lock_guard lock(mu_);
    ended.swap(endedUnasked_);
  }
  for (const auto& window : ended) window->reader.join();
}

void HostedWindowShell::releaseLoop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    const auto now = Clock::now();
    if (releaseAt_ && now >= *releaseAt_) {
      releaseAt_.reset();
      lock.unlock();
      releaseIfStillHidden();
      lock.lock();
      continue;
    }
    if (trimAt_ && now >= *trimAt_) {
      trimAt_.reset();
      if (window_ || starting_) continue;  // made again meanwhile
      lock.unlock();
      platform::ReturnIdleMemory();
      base::Logf("window: idle memory handed back to the system");
      lock.lock();
      continue;
    }
    std::optional<Clock::time_point> next = releaseAt_;
    if (trimAt_ && (!next || *trimAt_ < *next)) next = trimAt_;
    const auto deadlines = std::pair{releaseAt_, trimAt_};
    const auto moved = [&] { return quitting_ || std::pair{releaseAt_, trimAt_} != deadlines; };
    if (next) {
      changed_.wait_until(lock, stop, *next, moved);
    } else {
      changed_.wait(lock, stop, moved);
    }
    if (quitting_) return;
  }
}

void HostedWindowShell::releaseIfStillHidden() {
  {
    std::lock_guard lock(mu_);
    if (shown_ || !window_ || quitting_) return;
  }
  // Something the page shows is under way (an install, a download): asked
  // again after another grace.
  if (hooks_.mayRelease && !hooks_.mayRelease()) {
    std::lock_guard lock(mu_);
    if (!shown_) releaseAt_ = Clock::now() + options_.releaseAfter;
    return;
  }
  std::shared_ptr<WindowProcess> window;
  {
    std::lock_guard lock(mu_);
    if (shown_ || quitting_) return;
    window = std::move(window_);
    if (!window) return;
    window->ending = true;
  }
  endWindow(window);
  base::Logf("window: the page and its engine let go while the window is in the tray");
  std::lock_guard lock(mu_);
  if (!window_ && !starting_) trimAt_ = Clock::now() + kTrimAfterRelease;
}

}  // namespace windowshell::posix
