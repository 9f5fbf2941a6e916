// The Windows program started as a user starts it, with the browser it
// finds played by the stand-in: the app window's command line and its
// bridge, a close that leaves the program and its tray running, a second
// start that brings the window back, and the default browser when neither
// Edge nor Chrome is there.
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/lines.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "testing/support.h"

namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using Json = nlohmann::json;

constexpr std::string_view kAppPaths = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
// Wine reads the default browser from the machine's classes only (Windows
// lets the user's override it); the test's own prefix gets it back after.
constexpr std::string_view kHttpOpen = "HKLM\\Software\\Classes\\http\\shell\\open\\command";

void reg(std::vector<std::string> args) {
  auto run = platform::RunCommand({.exe = "reg", .args = std::move(args), .hidden = true});
  ASSERT_TRUE(run) << run.error().Message();
  ASSERT_EQ(run->exit_code, 0) << run->output;
}

class WindowsDesktopTest : public testing::Test {
 protected:
  void TearDown() override {
    // The program checks its runtime (node --version) beside its start.
    // Killed while Wine starts that probe, it would leave an orphan that
    // holds ctest's output open; the check's log line says it has ended.
    if (program_) {
      EXPECT_TRUE(LogHas("manifest: ", 30s)) << Log();
    }
    for (auto* p : {&second_, &program_}) p->reset();  // ended with their trees
    // The stand-ins the program or the shell started are no children of
    // ours: they are ended by image. (Under Wine a browser started through
    // the shell can hold the program's sockets and outlive it, keeping
    // ctest's output pipe open.)
    const std::string bin = Standin().substr(0, Standin().find_last_of('\\'));
    (void)platform::KillProcessTreesByImage("standin-browser.exe", bin);
    // Likewise a runtime probe (node --version) of a program killed while
    // it ran: a quit ends it, a kill does not.
    (void)platform::KillProcessTreesByImage("node.exe", bin);
    (void)platform::RunCommand(
        {.exe = "reg", .args = {"delete", std::string(kAppPaths) + "msedge.exe", "/f"}, .hidden = true});
    if (!savedHttpOpen_.empty()) reg({"add", std::string(kHttpOpen), "/ve", "/d", savedHttpOpen_, "/f"});
  }

  // Makes the stand-in the default browser, keeping the old command.
  void MakeStandinTheDefaultBrowser() {
    auto query = platform::RunCommand({.exe = "reg", .args = {"query", std::string(kHttpOpen), "/ve"}, .hidden = true});
    ASSERT_TRUE(query && query->exit_code == 0);
    const auto at = query->output.find("REG_SZ");
    ASSERT_NE(at, std::string::npos) << query->output;
    std::string value = query->output.substr(query->output.find_first_not_of(' ', at + 6));
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
    savedHttpOpen_ = value;
    reg({"add", std::string(kHttpOpen), "/ve", "/d", "\"" + Standin() + "\" \"%1\"", "/f"});
  }

  std::string Standin() const { return testsupport::SiblingExecutable("standin-browser"); }

  base::Result<platform::Child> StartProgram(const platform::OutputFile* out = nullptr) {
    std::vector<std::string> env;
    for (const auto& entry : platform::Environment()) {
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "LOCALAPPDATA" && name != "USERPROFILE" && name != "APPDATA") env.push_back(entry);
    }
    env.push_back("LOCALAPPDATA=" + dir_.Join("local"));
    env.push_back("USERPROFILE=" + dir_.Join("home"));
    env.push_back("APPDATA=" + dir_.Join("roaming"));
    env.push_back("TND_STANDIN_BROWSER_DIR=" + dir_.path());
    // Wine's CreateProcess once answered "Internal error" here in a full
    // ctest run (never again in a dozen since): a start is tried again.
    base::Result<platform::Child> started = base::Fail("not started");
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
      started = platform::Child::Start({.exe = testsupport::SiblingExecutable("TolvaneNimboDrovet"),
                                        .env = env, .output = out});
    }
    return started;
  }

  std::string AppDir() const { return dir_.Join("local\\Tolvane\\Openclaw"); }
  std::string Log() const { return base::ReadFile(AppDir() + "\\logs\\app.log").value_or(""); }
  bool LogHas(std::string_view text, std::chrono::milliseconds limit = 60s) const {
    return testsupport::Eventually([&] { return Log().find(text) != std::string::npos; }, limit);
  }

  std::vector<Json> Records(std::string_view event) const {
    std::vector<Json> out;
    base::LineSplitter lines(base::LineBreak::kLF);
    lines.Feed(base::ReadFile(dir_.Join("browser.jsonl")).value_or(""), [&](std::string_view line) {
      auto parsed = base::ParseJSON(line);
      if (parsed && (*parsed)["event"] == event) out.push_back(*parsed);
    });
    return out;
  }
  bool WaitFor(std::string_view event, std::size_t count) const {
    return testsupport::Eventually([&] { return Records(event).size() >= count; }, 90s);
  }

  testsupport::TempDir dir_;
  std::optional<platform::Child> program_, second_;
  std::string savedHttpOpen_;
};

TEST_F(WindowsDesktopTest, EdgeCarriesThePagesItsCloseHidesAndASecondStartBringsThemBack) {
  reg({"add", std::string(kAppPaths) + "msedge.exe", "/ve", "/d", Standin(), "/f"});
  auto program = StartProgram();
  ASSERT_TRUE(program) << program.error().Message();
  program_ = std::move(*program);

  ASSERT_TRUE(WaitFor("call", 1)) << Log();
  const Json start = Records("start").at(0);
  const std::vector<std::string> args = start["args"];
  EXPECT_TRUE(args.at(0).starts_with("--app=") && testsupport::IsOneTimeAddress(args.at(0).substr(6))) << args.at(0);
  EXPECT_THAT(args, Contains("--user-data-dir=" + AppDir() + "\\browser-profile"));
  for (const auto& arg : args) EXPECT_THAT(arg, Not(HasSubstr("token")));
  EXPECT_EQ(Records("page").at(0)["pageStatus"], 200);
  EXPECT_EQ(Records("call").at(0)["status"], 200);
  EXPECT_THAT(Records("call").at(0)["answer"].get<std::string>(), HasSubstr("\"result\""));
  EXPECT_THAT(Log(), HasSubstr("app window: Microsoft Edge (version unknown) (" + Standin()));
  EXPECT_THAT(Log(), HasSubstr("found in App Paths in HKCU"));
  ASSERT_TRUE(LogHas("tray: the icon is in the notification area")) << Log();

  // The user closes the window once the hand-off time is past: the program
  // and its tray stay.
  ASSERT_TRUE(LogHas("app window: started Microsoft Edge"));
  const auto startedAt = std::chrono::steady_clock::now();
  testsupport::Eventually([&] { return std::chrono::steady_clock::now() - startedAt > 6s; }, 10s);
  testsupport::WriteFileOrDie(dir_.Join("close-" + std::to_string(start["pid"].get<int>())), "");
  ASSERT_TRUE(LogHas("app window: closed (the browser ended, exit status 0)")) << Log();
  EXPECT_FALSE(program_->TryWait().has_value());
  EXPECT_THAT(Log(), Not(HasSubstr("tray: quit")));

  // A second start brings the window back (here as a hand-off to the
  // browser already running, which is no close) and exits 0 with its line.
  testsupport::WriteFileOrDie(dir_.Join("mode"), "handoff");
  auto out = platform::OutputFile::OpenAppend(dir_.Join("second.txt"));
  ASSERT_TRUE(out);
  auto second = StartProgram(&*out);
  ASSERT_TRUE(second);
  second_ = std::move(*second);
  auto exited = second_->Wait();
  ASSERT_TRUE(exited);
  EXPECT_EQ(*exited, 0);
  EXPECT_THAT(base::ReadFile(dir_.Join("second.txt")).value_or(""),
              HasSubstr("Tolvane Nimbo Drovet is already running; its window has been brought up."));
  EXPECT_THAT(Log(), HasSubstr("another Tolvane Nimbo Drovet instance is already running; exiting"));
  ASSERT_TRUE(WaitFor("call", 2)) << Log();
  EXPECT_NE(Records("start").at(1)["args"].at(0), args.at(0));
  ASSERT_TRUE(LogHas("passed the window to its running instance")) << Log();
  EXPECT_EQ(Records("handoff").size(), 1u);
  // The page the hand-off showed holds its stream: no second close.
  EXPECT_FALSE(LogHas("closed (its page went away", 6s));
  EXPECT_FALSE(program_->TryWait().has_value());
}

TEST_F(WindowsDesktopTest, WithoutEdgeOrChromeTheDefaultBrowserOpensThePages) {
  MakeStandinTheDefaultBrowser();
  auto program = StartProgram();
  ASSERT_TRUE(program) << program.error().Message();
  program_ = std::move(*program);

  ASSERT_TRUE(LogHas("neither Edge nor Chrome is installed; the pages open in the default browser")) << Log();
  ASSERT_TRUE(LogHas("the pages opened in the default browser")) << Log();
  ASSERT_TRUE(WaitFor("call", 1)) << Log();
  const std::vector<std::string> args = Records("start").at(0)["args"];
  ASSERT_EQ(args.size(), 1u);
  EXPECT_TRUE(testsupport::IsOneTimeAddress(args[0])) << args[0];
  EXPECT_EQ(Records("call").at(0)["status"], 200);
  EXPECT_TRUE(LogHas("tray: the icon is in the notification area"));
}

}  // namespace
