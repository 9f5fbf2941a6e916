#include "windowshell/app_window.h"

#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/allocator.h"
#include "platform/file_dialog.h"

namespace windowshell {
namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 200ms;

// The address without its one-time code, for the log.
std::string withoutQuery(std::string_view address) { return std::string(address.substr(0, address.find('?'))); }

}  // namespace

std::vector<std::string> AppWindowArguments(const std::string& address, const std::string& profileDir,
                                            int width, int height) {
  return {
      "--app=" + address,
      "--user-data-dir=" + profileDir,
      fmt::format("--window-size={},{}", width, height),
      // A fresh profile shows no welcome, import or sign-in pages, asks
      // nothing about being the default, syncs nothing and does not stay
      // in the background once its window is closed.
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-sync",
      "--disable-background-mode",
      "--disable-features=Translate,msImplicitSignin,msEdgeWelcomePage",
  };
}

AppWindowShell::AppWindowShell(AppWindowOptions options) : options_(std::move(options)) {}

base::Status AppWindowShell::Run(const shell::WindowOptions& options, const shell::Hooks& hooks,
                                 shell::Dispatch dispatch) {
  window_ = options;
  hooks_ = hooks;
  inner_ = std::make_shared<browsershell::BrowserShell>(browsershell::Options{
      .openBrowser = false,
      .announce = [](std::string_view address) { base::Logf("app window: pages served on {}", withoutQuery(address)); },
      .connectTo = options_.connectTo,
      .onPages = [this](int pages) { onPages(pages); },
  });
  std::thread watcher([this] { watch(); });
  const shell::Hooks inner{
      .startup =
          [this](std::shared_ptr<shell::Shell>) {
            open();
            if (hooks_.startup) hooks_.startup(shared_from_this());
          },
      .shutdown = hooks_.shutdown,
      .beforeClose = hooks_.beforeClose,
  };
  auto ran = inner_->Run(options, inner, std::move(dispatch));
  {
    std::lock_guard lock(mu_);
    quitting_ = true;
  }
  wake_.notify_all();
  watcher.join();
  // The window goes with the program.
  endBrowser();
  return ran;
}

void AppWindowShell::open() {
  {
    std::lock_guard lock(mu_);
    if (open_ || quitting_) return;
    open_ = true;
    pageSeen_ = false;
    openedAt_ = Clock::now();
  }
  auto address = inner_->OneTimeAddress();
  if (!address) {
    base::Logf("app window: {}", address.error());
    std::lock_guard lock(mu_);
    open_ = false;
    return;
  }
  if (const auto& browser = options_.browser) {
    auto child = platform::Child::Start(
        {.exe = browser->exe,
         .args = AppWindowArguments(*address, options_.profileDir, window_.width, window_.height),
         .shown = true,
         .outlives_us = true});  // the user's browser, not part of the stack
    if (child) {
      base::Logf("app window: started {} (pid {})", browser->name, child->Pid());
      std::unique_lock lock(mu_);
      if (!quitting_) {
        browser_ = std::move(*child);
        return;
      }
      lock.unlock();
      return;  // quit while it started: the child ends here
    }
    base::Logf("app window: {} could not be started ({}); opening the pages in the default browser",
               browser->name, child.error());
  }
  if (auto opened = options_.openDefault(*address); !opened) {
    base::Logf("app window: the default browser could not open the pages: {}", opened.error());
    std::lock_guard lock(mu_);
    open_ = false;
    return;
  }
  base::Logf("app window: the pages opened in the default browser; following their event stream");
}

void AppWindowShell::watch() {
  std::unique_lock lock(mu_);
  while (!quitting_) {
    wake_.wait_for(lock, kPoll);
    if (quitting_ || !open_) continue;
    const auto now = Clock::now();
    if (browser_) {
      if (auto code = browser_->TryWait()) {
        browser_.reset();
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(now - openedAt_);
        if (after < options_.handOffWithin && *code == 0) {
          base::Logf("app window: the browser passed the window to its running instance after {} ms; "
                     "following the page's event stream",
                     after.count());
          continue;
        }
        open_ = false;
        lock.unlock();
        closed(fmt::format("the browser ended, exit status {}", *code));
        lock.lock();
        continue;
      }
    }
    std::string why;
    if (pageSeen_ && pages_ == 0 && now - pagesGoneAt_ >= options_.goneAfter) {
      why = "its page went away and did not come back";
    } else if (!pageSeen_ && !browser_ && now - openedAt_ >= options_.connectWithin) {
      why = "its page never connected";
    }
    if (why.empty()) continue;
    open_ = false;
    lock.unlock();
    endBrowser();
    closed(why);
    lock.lock();
  }
}

void AppWindowShell::onPages(int pages) {
  bool first = false;
  {
    std::lock_guard lock(mu_);
    first = pages > 0 && !painted_;
    painted_ = painted_ || pages > 0;
  }
  // The first page that listens has loaded: the window's first picture.
  if (first && hooks_.painted) hooks_.painted();
  std::lock_guard lock(mu_);
  pages_ = pages;
  if (pages > 0) {
    pageSeen_ = true;
    // A page of ours that comes back (a tab reopened) is the window again.
    open_ = open_ || !quitting_;
  } else {
    pagesGoneAt_ = Clock::now();
  }
}

void AppWindowShell::closed(const std::string& why) {
  base::Logf("app window: closed ({}); the program keeps running in the tray", why);
  if (hooks_.beforeClose) (void)hooks_.beforeClose();
}

void AppWindowShell::endBrowser() {
  std::optional<platform::Child> browser;
  {
    std::lock_guard lock(mu_);
    browser.swap(browser_);
  }
  // Destroying a running child ends its tree and reaps it.
}

bool AppWindowShell::WindowOpen() {
  std::lock_guard lock(mu_);
  return open_;
}

void AppWindowShell::Emit(std::string_view name, const std::optional<nlohmann::json>& payload) {
  if (inner_) inner_->Emit(name, payload);
}

void AppWindowShell::Show() {
  if (!inner_) return;
  if (WindowOpen()) {
    base::Logf("app window: already open");
    return;
  }
  open();
}

void AppWindowShell::Hide() {
  {
    std::lock_guard lock(mu_);
    if (!browser_) return;  // nothing of ours to end: the window is the browser's
    open_ = false;
  }
  endBrowser();
  // The program now waits in the tray, for days perhaps.
  platform::ReturnIdleMemory();
}

void AppWindowShell::Quit() {
  // From here on the pages' streams end because we end them: that is no
  // close of the window by the user.
  {
    std::lock_guard lock(mu_);
    quitting_ = true;
  }
  wake_.notify_all();
  if (inner_) inner_->Quit();
}

void AppWindowShell::RequestClose() {
  if (hooks_.beforeClose && hooks_.beforeClose()) return;  // refused: it hid instead
  Hide();
}

base::Status AppWindowShell::OpenURL(std::string_view url) { return platform::OpenWithDefaultHandler(url); }

base::Result<std::string> AppWindowShell::OpenFileDialog(std::string_view title) {
  return platform::PickFileToOpen(title);
}

}  // namespace windowshell
