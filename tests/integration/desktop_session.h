// A desktop session of a test's own: an X server (Xvfb) on a display
// number no one uses and a session bus (dbus-daemon), both ended with the
// test; and the resident memory of a process.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "testing/support.h"

namespace desktoptest {

// Sends window `id` on `display` the WM_DELETE_WINDOW message; false when
// the display cannot be opened or the message not sent.
bool SendDeleteWindow(const std::string& display, unsigned long id);

// An X server of the test's own, on a display number no one uses: the
// server picks a free one itself and says which (-displayfd), so that two
// tests starting at once never end up on one display.
class Xvfb {
 public:
  Xvfb() {
    const std::string said = dir_.Join("display");
    auto out = platform::OutputFile::OpenAppend(said);
    if (!out) return;
    auto child = platform::Child::Start({.exe = "/usr/bin/Xvfb",
                                         .args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                                         .output = &*out});
    if (!child) return;
    // Its standard error shares the file: the number is the line of digits.
    std::string number;
    const bool told = testsupport::Eventually([&] {
      std::istringstream lines(base::ReadFile(said).value_or(""));
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) number = line;
      }
      return !number.empty();
    });
    if (!told) return;
    display_ = ":" + number;
    child_.emplace(std::move(*child));
  }
  const std::string& display() const { return display_; }
  bool up() const { return child_.has_value(); }

  // "xwininfo -name" about the window titled `title`.
  std::string windowInfo(const std::string& title) const {
    auto run = platform::RunCommand({.exe = "/usr/bin/xwininfo", .args = {"-display", display_, "-name", title},
                                     .merge_stderr = true});
    return run ? run->output : "";
  }
  // Closes the window titled `title` as its close button does: the
  // WM_DELETE_WINDOW message a window manager sends. False when no such
  // window takes that message.
  bool closeWindow(const std::string& title) const {
    auto found = platform::RunCommand({.exe = "/usr/bin/xdotool",
                                       .args = {"search", "--name", "^" + title + "$"},
                                       .env = std::vector<std::string>{"DISPLAY=" + display_}});
    if (!found || found->exit_code != 0) return false;
    return SendDeleteWindow(display_, std::strtoul(found->output.c_str(), nullptr, 10));
  }
  // Saves the whole screen as PNG; the number of distinct colours in it.
  int screenshot(const std::string& png) const {
    auto shot = platform::RunCommand({.exe = "/usr/bin/import", .args = {"-display", display_, "-window", "root", png}});
    if (!shot || shot->exit_code != 0) return 0;
    auto colours = platform::RunCommand({.exe = "/usr/bin/identify", .args = {"-format", "%k", png}});
    return colours && colours->exit_code == 0 ? std::atoi(colours->output.c_str()) : 0;
  }

 private:
  testsupport::TempDir dir_;  // where the server says its number
  std::string display_;
  std::optional<platform::Child> child_;
};

// A desktop session of the test's own: an X server and a session bus
// (without one, GTK starts a bus of its own that would outlive the test).
class DesktopSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::Exists("/usr/bin/Xvfb")) GTEST_FAIL() << "scripts/setup.sh installs xvfb";
    ASSERT_TRUE(x_.up());
    auto out = platform::OutputFile::OpenAppend(busDir_.Join("address"));
    ASSERT_TRUE(out);
    auto bus = platform::Child::Start({.exe = "/usr/bin/dbus-daemon",
                                       .args = {"--session", "--nofork", "--print-address=1"},
                                       .output = &*out});
    ASSERT_TRUE(bus) << bus.error().Message();
    bus_.emplace(std::move(*bus));
    std::string address;
    ASSERT_TRUE(testsupport::Eventually([&] {
      address = base::ReadFile(busDir_.Join("address")).value_or("");
      return address.ends_with("\n");
    }));
    address.pop_back();
    busAddress_ = address;
    env_.Set("DISPLAY", x_.display());
    env_.Set("DBUS_SESSION_BUS_ADDRESS", busAddress_);
    env_.Set("WAYLAND_DISPLAY", std::nullopt);
    env_.Set("NO_AT_BRIDGE", "1");  // no accessibility bus to wait for
  }

  // The program on this desktop, its folders (HOME, LOCALAPPDATA) under
  // `dir`.
  base::Result<platform::Child> startProgram(const testsupport::TempDir& dir,
                                             std::vector<std::string> extraEnv = {}) const {
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + dir.Join("home"),
                                 "LOCALAPPDATA=" + dir.Join("local"), "DISPLAY=" + x_.display(),
                                 "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "NO_AT_BRIDGE=1"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return platform::Child::Start({.exe = testsupport::SiblingExecutable("TolvaneNimboDrovet"), .env = env});
  }

  Xvfb x_;
  testsupport::TempDir busDir_;
  std::optional<platform::Child> bus_;
  std::string busAddress_;
  testsupport::ScopedEnv env_;
};

// The kilobytes a /proc file of `pid` gives on its line `key` ("VmRSS:");
// 0 when the process is gone.
inline long procKiB(int pid, const std::string& file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

// VmRSS of `pid` in KiB.
inline long rssKiB(int pid) { return procKiB(pid, "status", "VmRSS:"); }
// The proportional set size of `pid` in KiB (its share of what it shares).
inline long pssKiB(int pid) { return procKiB(pid, "smaps_rollup", "Pss:"); }

}  // namespace desktoptest
