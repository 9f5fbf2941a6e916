#include "windowshell/app_window.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/files.h"
#include "base/lines.h"
#include "platform/environment.h"
#include "testing/support.h"

namespace windowshell {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;
using Json = nlohmann::json;

// The program around the shell: Run on a thread of its own, a dispatcher
// that answers every call, a before-close hook that counts, and the
// stand-in browser's record.
class AppWindowTest : public testing::Test {
 protected:
  // Set before any test starts a browser, so that the child process can inherit it.
  AppWindowTest() { env_.Set("TND_STANDIN_BROWSER_DIR", dir_.path()); }
  ~AppWindowTest() override { Stop(); }

  AppWindowOptions Options() {
    return {.browser = platform::AppBrowser{"Stand-in", testsupport::SiblingExecutable("standin-browser"), "", "test"},
            .profileDir = dir_.Join("profile")};
  }

  void Start(AppWindowOptions options) {
    shell_ = std::make_shared<AppWindowShell>(std::move(options));
    runner_ = std::thread([this] {
      const shell::Hooks hooks{.startup = [this](std::shared_ptr<shell::Shell>) { started_ = true; },
                               .beforeClose = [this] {
                                 ++closes_;
                                 return true;
                               },
                               .painted = [this] { ++painted_; }};
      ran_ = shell_->Run({}, hooks, [](std::string_view name, const Json&) -> base::Result<Json> {
        return Json{{"answered", name}};
      });
    });
  }

  void Stop() {
    // Lets a test call Stop itself and the destructor call it again; it also covers a test that
    // never started the shell.
    if (!runner_.joinable()) return;
    shell_->Quit();
    runner_.join();
  }

  // The stand-in's records of one kind, in order.
  std::vector<Json> Records(std::string_view event) {
    std::vector<Json> out;
    auto text = base::ReadFile(dir_.Join("browser.jsonl"));
    // No file yet simply means no records, which lets WaitFor poll before the browser has written
    // anything.
    if (!text) return out;
    base::LineSplitter lines(base::LineBreak::kLF);
    lines.Feed(*text, [&](std::string_view line) {
      auto parsed = base::ParseJSON(line);
      // A line that does not parse is left out, so a poll during a write does not fail the test.
      if (parsed && (*parsed)["event"] == event) out.push_back(*parsed);
    });
    return out;
  }
  bool WaitFor(std::string_view event, std::size_t count = 1, std::chrono::milliseconds limit = 30s) {
    // Records add up over a test, so waiting for a second window's call needs a count of 2.
    return testsupport::Eventually([&] { return Records(event).size() >= count; }, limit);
  }
  void CloseWindowOf(int pid) { testsupport::WriteFileOrDie(dir_.Join("close-" + std::to_string(pid)), ""); }

  testsupport::TempDir dir_;
  testsupport::ScopedEnv env_;
  testsupport::LogCapture log_;
  std::shared_ptr<AppWindowShell> shell_;
  std::thread runner_;
  std::atomic<bool> started_{false};
  std::atomic<int> closes_{0};
  std::atomic<int> painted_{0};
  base::Status ran_;
};

bool Logged(const testsupport::LogCapture& log, std::string_view text) {
  for (const auto& m : log.Messages()) {
    if (m.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(AppWindowTest, BrowserGetsAOneTimeAppAddressItsEndIsACloseAndShowStartsItAgain) {
  auto options = Options();
  options.handOffWithin = 0ms;
  Start(options);
  ASSERT_TRUE(WaitFor("call"));
  const auto start = Records("start").at(0);
  std::vector<std::string> args = start["args"];
  EXPECT_THAT(args, Contains("--user-data-dir=" + dir_.Join("profile")));
  EXPECT_THAT(args, Contains("--window-size=900,600"));
  EXPECT_THAT(args, Contains("--no-first-run"));
  EXPECT_TRUE(args.at(0).starts_with("--app=") && testsupport::IsOneTimeAddress(args.at(0).substr(6))) << args.at(0);
  for (const auto& arg : args) EXPECT_THAT(arg, testing::Not(HasSubstr("token")));
  const auto page = Records("page").at(0);
  EXPECT_EQ(page["status"], 303);
  EXPECT_EQ(page["pageStatus"], 200);
  const auto call = Records("call").at(0);
  EXPECT_EQ(call["status"], 200);
  EXPECT_THAT(call["answer"].get<std::string>(), HasSubstr("IsWarningAcknowledged"));
  EXPECT_TRUE(started_);
  EXPECT_TRUE(shell_->WindowOpen());
  // The first page that listens is the window's first picture, once.
  EXPECT_TRUE(testsupport::Eventually([&] { return painted_ == 1; }));

  CloseWindowOf(start["pid"]);
  ASSERT_TRUE(testsupport::Eventually([&] { return closes_ == 1; }));
  EXPECT_FALSE(shell_->WindowOpen());
  EXPECT_TRUE(Logged(log_, "closed (the browser ended, exit status 0)"));

  shell_->Show();
  ASSERT_TRUE(WaitFor("call", 2));
  const auto again = Records("start").at(1);
  EXPECT_NE(again["args"].at(0), start["args"].at(0));  // a fresh one-time code
  EXPECT_TRUE(shell_->WindowOpen());
  shell_->Show();  // showing: nothing new starts
  Stop();
  EXPECT_TRUE(ran_.has_value());
  EXPECT_EQ(Records("start").size(), 2u);
  EXPECT_FALSE(platform::IsProcessRunning(again["pid"]));
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(painted_, 1) << "a window opened again is no first picture";
}

TEST_F(AppWindowTest, HandOffIsNotACloseAndThePageLeavingIs) {
  env_.Set("TND_STANDIN_BROWSER_MODE", "handoff");
  auto options = Options();
  // 60 s keeps the first process's exit inside the hand-off limit on a slow machine, while 300 ms
  // makes the lost page show quickly.
  options.handOffWithin = 60s;
  options.goneAfter = 300ms;
  Start(options);
  ASSERT_TRUE(WaitFor("call"));
  ASSERT_TRUE(testsupport::Eventually([&] { return Logged(log_, "passed the window to its running instance"); }));
  EXPECT_TRUE(shell_->WindowOpen());
  EXPECT_EQ(closes_, 0);

  // Takes the pid from the "call" record because the process holding the page has to close, not
  // the one that started it and has already ended.
  CloseWindowOf(Records("call").at(0)["pid"]);
  ASSERT_TRUE(testsupport::Eventually([&] { return closes_ == 1; }));
  EXPECT_TRUE(Logged(log_, "closed (its page went away and did not come back)"));
  EXPECT_FALSE(shell_->WindowOpen());
}

TEST_F(AppWindowTest, WithoutABrowserThatStartsTheDefaultBrowserGetsTheAddress) {
  auto options = Options();
  // Nothing exists at this path, so the start fails and open() goes on to openDefault.
  options.browser->exe = dir_.Join("no-such-browser");
  options.goneAfter = 300ms;
  std::vector<std::string> opened;
  options.openDefault = [&](std::string_view address) -> base::Status {
    opened.emplace_back(address);
    // The shell gets no process handle from this route, so the close below can be noticed only
    // through the page's event stream.
    auto pid = platform::SpawnDetached({.exe = testsupport::SiblingExecutable("standin-browser"),
                                        .args = {std::string(address)}});
    if (!pid) return std::unexpected(pid.error());
    return {};
  };
  Start(options);
  ASSERT_TRUE(WaitFor("call"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(testsupport::IsOneTimeAddress(opened[0])) << opened[0];
  EXPECT_TRUE(Logged(log_, "Stand-in could not be started"));
  EXPECT_EQ(Records("call").at(0)["status"], 200);

  CloseWindowOf(Records("call").at(0)["pid"]);
  ASSERT_TRUE(testsupport::Eventually([&] { return closes_ == 1; }));
  EXPECT_FALSE(shell_->WindowOpen());
}

}  // namespace
}  // namespace windowshell
