// Children end with the program however it ends: testchild plays the
// program, starts a bound child (on Linux with a grandchild of its own)
// and one that is to outlive it (a browser), and is killed outright
// (SIGKILL; TerminateProcess, as taskkill /F does).
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "testing/support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

using namespace std::chrono_literals;

#ifndef _WIN32
// What /proc/<pid>/stat says of each process of the machine.
struct ProcessStat {
  int pid = 0;
  char state = 0;
  int ppid = 0, pgrp = 0, session = 0;
};
std::vector<ProcessStat> processes() {
  std::vector<ProcessStat> out;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string stat = base::ReadFile((proc.path() / "stat").string()).value_or("");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // "pid (comm) S ...": comm may itself hold parentheses.
    std::istringstream fields(stat.substr(close + 2));
    ProcessStat p{.pid = std::atoi(stat.c_str())};
    if (fields >> p.state >> p.ppid >> p.pgrp >> p.session) out.push_back(p);
  }
  return out;
}
#endif

// Whether anything of the child `pid` still runs: on Linux any process of
// its group (the grandchild with it) that is not a zombie waiting for the
// machine's init.
bool treeRunning(int pid) {
#ifndef _WIN32
  return std::ranges::any_of(processes(), [&](const ProcessStat& p) { return p.pgrp == pid && p.state != 'Z'; });
#else
  return IsProcessRunning(pid);
#endif
}

void killOutright(Child& program) {
#ifndef _WIN32
  ASSERT_EQ(kill(program.Pid(), SIGKILL), 0);
#else
  ASSERT_TRUE(program.Terminate());  // TerminateProcess: no handler runs
#endif
  (void)program.Wait();
}

TEST(ChildLife, BoundChildrenAndTheirChildrenEndWhenTheProgramIsKilled) {
  testsupport::TempDir dir;
  const std::string said = dir.Join("said.txt");
  auto out = OutputFile::OpenAppend(said);
  ASSERT_TRUE(out);
  // A copy under a name of its own: tests that end processes by image
  // ("testchild") may run beside this one, and would take its guard (a
  // fork of it) along.
  const std::string exe = dir.Join(ExeName("child-life-program"));
  std::filesystem::copy_file(base::FsPath(testsupport::TestChildPath()), base::FsPath(exe));
  // Started as a user starts the program: in no job or guard of ours.
  auto program = Child::Start({.exe = exe,
                               .args = {"spawnbound", "60000", "spawnfree", "60000", "sleep", "60000"},
                               .output = &*out,
                               .outlives_us = true});
  ASSERT_TRUE(program) << program.error().Message();
  std::map<std::string, int> pids;
  ASSERT_TRUE(testsupport::Eventually([&] {
    std::istringstream lines(base::ReadFile(said).value_or(""));
    for (std::string kind, pid; lines >> kind >> pid;) pids[kind] = std::stoi(pid);
    return pids.size() == 2;
  })) << base::ReadFile(said).value_or("");
  const int bound = pids["bound"];
  const int free = pids["free"];
  ASSERT_TRUE(IsProcessRunning(bound));

  killOutright(*program);
  EXPECT_TRUE(testsupport::Eventually([&] { return !treeRunning(bound); }, 2s))
      << "the bound child (or its own child) outlived the killed program";
  EXPECT_TRUE(IsProcessRunning(free)) << "a browser of the user's is not ours to end";
  (void)KillProcessTree(free);
}

#ifndef _WIN32
// A child that ends takes what it left in its process group with it.
TEST(ChildLife, WhatAFinishedChildLeftBehindEndsWithIt) {
  testsupport::TempDir dir;
  const std::string said = dir.Join("said.txt");
  auto out = OutputFile::OpenAppend(said);
  ASSERT_TRUE(out);
  auto child = Child::Start({.exe = testsupport::TestChildPath(), .args = {"grandchild", "60000"}, .output = &*out});
  ASSERT_TRUE(child) << child.error().Message();
  ASSERT_EQ(child->Wait().value_or(-1), 0);
  const std::string text = base::ReadFile(said).value_or("");
  ASSERT_TRUE(text.starts_with("grandchild ")) << text;
  const int grandchild = std::stoi(text.substr(11));
  // (Ended, it may linger as a zombie until the machine's init reaps it.)
  EXPECT_TRUE(testsupport::Eventually([&] { return !IsProcessRunning(grandchild); }, 2s));
}

// What a child handed to the desktop starts and leaves running (an opener
// that starts the browser and exits) is the user's: it lives on after the
// opener is reaped, and in a session of the opener's, not ours.
TEST(ChildLife, WhatAnOpenerStartedLivesOnAfterIt) {
  testsupport::TempDir dir;
  const std::string said = dir.Join("said.txt");
  auto out = OutputFile::OpenAppend(said);
  ASSERT_TRUE(out);
  auto opener = SpawnDetached({.exe = testsupport::TestChildPath(), .args = {"grandchild", "60000"},
                               .output = &*out, .outlives_us = true});
  ASSERT_TRUE(opener) << opener.error().Message();
  int browser = 0;
  ASSERT_TRUE(testsupport::Eventually([&] {
    const std::string text = base::ReadFile(said).value_or("");
    if (!text.starts_with("grandchild ") || !text.ends_with('\n')) return false;
    browser = std::stoi(text.substr(11));
    return true;
  }));
  // The reaper has collected the opener: the moment its group was ended.
  ASSERT_TRUE(testsupport::Eventually([&] { return !HowChildEnded(*opener).empty(); }, 5s));
  EXPECT_EQ(::getsid(browser), *opener) << "the opener's own session";
  EXPECT_NE(::getsid(browser), ::getsid(0));
  // A group kill, had there been one, was sent before the reaper noted the
  // opener's end; watched for long enough to see it land.
  EXPECT_FALSE(testsupport::Eventually([&] { return !IsProcessRunning(browser); }, 500ms))
      << "the browser an opener started was ended with it";
  ::kill(browser, SIGKILL);
}

// The guard ends what the program bound however the program was started
// and however the child takes a SIGTERM: a child that ignores it is
// killed a second later; a program started with a standard stream closed
// still has a guard (whose socket must not take that stream's number)
// that ends its children when it is killed, and its children's output
// reaches the file it gave them.
TEST(ChildLife, TheGuardEndsBoundChildrenHoweverTheProgramStartedAndTheyTakeSIGTERM) {
  testsupport::TempDir dir;
  const std::string exe = dir.Join("child-life-guarded");
  std::filesystem::copy_file(base::FsPath(testsupport::TestChildPath()), base::FsPath(exe));
  struct Case {
    std::string name, shell, spawn;
    bool ignoresTerm;
  } cases[] = {
      {"a child that ignores SIGTERM", "", "spawnstubborn", true},
      {"standard input closed", "exec 0<&-; ", "spawnbound", false},
      {"standard output closed", "exec 1>&-; ", "spawnbound", false},
      {"standard error closed", "exec 2>&-; ", "spawnbound", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string said = dir.Join("said-" + std::to_string(&c - cases) + ".txt");
    auto program = Child::Start({.exe = "/bin/sh",
                                 .args = {"-c", c.shell + "exec \"$0\" \"$@\"", exe, "spawnprint", said, c.spawn, "60000",
                                          "sleep", "60000"},
                                 .outlives_us = true});
    ASSERT_TRUE(program) << program.error().Message();
    // The bound child: the program's child that leads a group of its own
    // in the program's session (the guard has a session of its own), with
    // its grandchild up too, so that the whole group is there to end. (The
    // child that prints is bound as well, but has no child and soon ends.)
    int bound = 0;
    ASSERT_TRUE(testsupport::Eventually([&] {
      const std::vector<ProcessStat> all = processes();
      for (const ProcessStat& p : all) {
        if (p.ppid != program->Pid() || p.pgrp != p.pid || p.session == p.pid) continue;
        if (std::ranges::count_if(all, [&](const ProcessStat& q) { return q.pgrp == p.pid; }) == 2) bound = p.pid;
      }
      return bound != 0;
    }));
    EXPECT_EQ(base::ReadFile(said).value_or(""), "the child's line\n");
    killOutright(*program);
    if (c.ignoresTerm) {
      EXPECT_FALSE(testsupport::Eventually([&] { return !treeRunning(bound); }, 500ms))
          << "a child that ignores SIGTERM ended at once: was SIGTERM sent at all?";
    }
    EXPECT_TRUE(testsupport::Eventually([&] { return !treeRunning(bound); }, 5s))
        << "the bound child (or its own child) outlived the killed program";
    (void)KillProcessTree(bound);
  }
}

// A bound child is held between its fork and its exec until the guard
// knows its group. A program stopped in that moment and then killed
// leaves a child that never runs: it ends at its gate instead of running
// unguarded. The program starts and ends children back to back and is
// stopped until it is caught with one held (blocked in the gate's read).
TEST(ChildLife, AChildHeldWhenTheProgramIsKilledNeverRuns) {
  testsupport::TempDir dir;
  const std::string exe = dir.Join("child-life-spawner");
  std::filesystem::copy_file(base::FsPath(testsupport::TestChildPath()), base::FsPath(exe));
  const auto cmdline = [](int p) { return base::ReadFile("/proc/" + std::to_string(p) + "/cmdline").value_or(""); };
  // '\0' once the process is gone.
  const auto stateOf = [](int p) {
    const std::string stat = base::ReadFile("/proc/" + std::to_string(p) + "/stat").value_or("");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
  };
  // Three programs, each caught once: a child that ran may be ended by
  // the guard before it shows itself, and seldom three times over.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("program " + std::to_string(round + 1));
    auto program = Child::Start({.exe = exe, .args = {"spawnloop", "60000"}, .outlives_us = true});
    ASSERT_TRUE(program) << program.error().Message();
    const int pid = program->Pid();
    ASSERT_TRUE(testsupport::Eventually([&] { return cmdline(pid).find("spawnloop") != std::string::npos; }));
    const std::string programLine = cmdline(pid);
    // A child still the program's copy, asleep in read(2) (syscall 0): held.
    const auto heldChild = [&] {
      for (const ProcessStat& p : processes()) {
        if (p.ppid != pid || p.state != 'S' || cmdline(p.pid) != programLine) continue;
        const std::string call = base::ReadFile("/proc/" + std::to_string(p.pid) + "/syscall").value_or("");
        if (call.starts_with("0 ")) return p.pid;
      }
      return 0;
    };
    int held = 0;
    for (int attempt = 0; attempt < 2000 && held == 0; ++attempt) {
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
      ASSERT_TRUE(testsupport::Eventually([&] { return stateOf(pid) == 'T'; }, 2s));
      held = heldChild();
      if (held == 0) {
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        // Let it run on for a varying while, so the next stop lands elsewhere.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + attempt * 397 % 3000));
      }
    }
    ASSERT_NE(held, 0) << "the program was never caught holding a child";
    killOutright(*program);
    // Watched without pause until it is gone: it never shows a command
    // line of its own (a child that ran would, for the milliseconds its
    // start takes at least, and then ignoring SIGTERM).
    bool ran = false, gone = false;
    for (const auto until = std::chrono::steady_clock::now() + 5s; !gone && std::chrono::steady_clock::now() < until;) {
      const std::string line = cmdline(held);
      ran = ran || (!line.empty() && line != programLine);
      const char state = stateOf(held);
      gone = state == '\0' || state == 'Z';
    }
    EXPECT_TRUE(gone) << "the held child outlived the program";
    EXPECT_FALSE(ran) << "the held child ran after the program was killed";
  }
}

// A program started with its standard input closed still starts its
// children: the descriptors a bound child is held with never take the
// numbers of the standard streams the child sets up.
TEST(ChildLife, AProgramWithoutStandardInputStillStartsItsChildren) {
  testsupport::TempDir dir;
  const std::string said = dir.Join("said.txt");
  auto out = OutputFile::OpenAppend(said);
  ASSERT_TRUE(out);
  const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved, 0);
  ::close(0);
  auto child = Child::Start({.exe = "/bin/sh", .args = {"-c", "echo started"}, .output = &*out});
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_TRUE(child) << child.error().Message();
  EXPECT_EQ(child->Wait().value_or(-1), 0);
  EXPECT_EQ(base::ReadFile(said).value_or(""), "started\n");
}

// Ending a child asks it first: one that acts on the request finishes what
// it does at its end; one that takes no notice is killed after the grace.
// Either way nothing of its tree is left.
TEST(ChildLife, AnEndedChildMayFinishItsExitAndOneThatIgnoresTheRequestIsKilled) {
  testsupport::TempDir dir;
  const std::string said = dir.Join("said.txt");
  const struct {
    const char* name;
    DetachedSpawn spawn;
    const char* saidAtItsEnd;
  } cases[] = {
      {"a child that ends when asked",
       {.exe = "/bin/sh", .args = {"-c", "trap 'echo finished > " + said + "; exit 0' TERM; echo up > " + said +
                                             "; sleep 60 & wait"}},
       "finished\n"},
      {"a child that ignores the request",
       {.exe = testsupport::TestChildPath(), .args = {"ignoreterm", "touch", said, "grandchild", "60000", "sleep", "60000"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)std::filesystem::remove(said);
    auto pid = SpawnDetached(c.spawn);
    ASSERT_TRUE(pid) << pid.error().Message();
    ASSERT_TRUE(testsupport::Eventually([&] { return base::Exists(said); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its own child started
    ASSERT_TRUE(EndProcessTree(*pid, std::chrono::milliseconds(500)));
    EXPECT_FALSE(IsProcessRunning(*pid));
    EXPECT_TRUE(testsupport::Eventually([&] { return !treeRunning(*pid); }, 2s)) << "its tree outlived it";
    if (*c.saidAtItsEnd) {
      EXPECT_EQ(base::ReadFile(said).value_or(""), c.saidAtItsEnd);
    }
  }
  EXPECT_FALSE(EndProcessTree(999999, std::chrono::milliseconds(10))) << "no such process";
}

// A child given a channel finds it on descriptor 3, with nothing else of
// ours open beside it (the gate, the report pipe, our end of the pair).
TEST(ChildLife, AChildFindsItsChannelOnDescriptorThreeAndNothingElseOfOurs) {
  testsupport::TempDir dir;
  auto out = OutputFile::OpenAppend(dir.Join("out.txt"));
  ASSERT_TRUE(out);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  auto child = Child::Start(
      {.exe = testsupport::TestChildPath(), .args = {"channel"}, .output = &*out, .channel = pair[1]});
  ::close(pair[1]);
  ASSERT_TRUE(child) << child.error().Message();
  ASSERT_EQ(::write(pair[0], "hello\n", 6), 6);
  std::string answer;
  char c = 0;
  while (::read(pair[0], &c, 1) == 1 && c != '\n') answer += c;
  ::close(pair[0]);
  EXPECT_EQ(answer, "hello open: 3");
  EXPECT_EQ(testsupport::WaitAtMost(*child, std::chrono::seconds(10), "child").value_or(-1), 0);
}
#endif

}  // namespace
}  // namespace platform
