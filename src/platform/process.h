// Child processes. Two kinds:
//  - detached children (servers) started hidden, without a console, in a
//    process tree of their own, with output to a file or the null device;
//    they are stopped by id with their whole tree and never left as zombies;
//  - short commands whose exit status and output the caller reads.
// All functions are safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"

namespace platform {

// A file opened for appending that a child can inherit as its output.
class OutputFile {
 public:
  // Opens `path` for appending, creating it when missing.
  static base::Result<OutputFile> OpenAppend(std::string_view path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();
  // The platform's descriptor or handle value.
  std::intptr_t Native() const { return native_; }

 private:
  explicit OutputFile(std::intptr_t native) : native_(native) {}
  std::intptr_t native_;
};

struct DetachedSpawn {
  std::string exe;
  std::vector<std::string> args;
  // nullopt: the child inherits our environment; a list, even an empty
  // one, replaces it completely.
  std::optional<std::vector<std::string>> env;
  // Standard output and error go here; the null device when nullptr.
  const OutputFile* output = nullptr;
  // "" keeps ours. A child that outlives us starts elsewhere than in a
  // folder that is to be deleted.
  std::string working_dir;
  // A program whose own windows the user is to see (the browser that
  // carries the pages): on Windows started shown rather than hidden.
  bool shown = false;
  // A program that is the user's rather than the stack's (a browser), or
  // that must finish after we have exited (the uninstaller's clean-up):
  // not bound to our life. Every other child, and every command, ends with
  // this process however it ends.
  bool outlives_us = false;
  // A connected socket the child gets as its descriptor 3, its one way to
  // talk with us (the window's own process); -1: none. Linux only.
  std::intptr_t channel = -1;
};

// The descriptor a child finds its channel on (DetachedSpawn::channel).
inline constexpr int kChildChannelFd = 3;

// Marks a descriptor (socket, file) or handle the program opened through
// a library that does not already do it, so that no child inherits it.
void KeepFromChildren(std::intptr_t native);

// Starts a hidden child in its own process tree; returns its process id.
base::Result<int> SpawnDetached(const DetachedSpawn& spawn);

// Force-stops the process `pid` and every process of its tree, and waits
// until it has ended. An unknown pid (or one that already ended) is an
// error.
base::Status KillProcessTree(int pid);

// Ends the child `pid` and its tree as a person would: asks it to end
// (Linux: SIGTERM to its process group), so that it can finish what it
// writes at its exit, then force-stops whatever is left after `grace`
// (at once on Windows, which has no such request for a child without a
// console or window). The error when `pid` is not running.
base::Status EndProcessTree(int pid, std::chrono::milliseconds grace);

// True while the process `pid` runs (an ended child not yet reaped counts
// as ended); false when it cannot be found.
bool IsProcessRunning(int pid);
// How a detached child of ours that ended by itself ended: "exit status
// N", "killed by signal N"; "" when not known (yet).
std::string HowChildEnded(int pid);

// Force-kills every process whose image name is `image` (letter case
// ignored), except this process. Errors are not reported.
void KillProcessesByImage(std::string_view image);
// Force-ends, each with the processes it started, every process of this
// user whose image name is `image` (letter case ignored) and, unless
// `under` is empty, whose executable lies in or below the folder `under`;
// never this process. Returns how many matched.
int KillProcessTreesByImage(std::string_view image, std::string_view under);
// A process as ProcessesUnder finds it.
struct ProcessInfo {
  int pid = 0;
  std::string exe;          // the executable's full path
  std::string commandLine;  // its arguments joined by blanks ("" when not known)
  std::size_t folder = 0;   // the index of the folder it lies in
};
// Every process of this user whose executable lies in or below one of
// `folders` (compared as the system resolves them, links followed),
// except this process and those it descends from (a test runner or
// launcher of ours); nothing when `folders` is empty.
std::vector<ProcessInfo> ProcessesUnder(const std::vector<std::string>& folders);

// What tells one run of a program from a later process that got the same
// pid: the moment the system started it (an opaque text) and its
// executable's full path.
struct ProcessIdentity {
  std::string started;
  std::string exe;
  bool operator==(const ProcessIdentity&) const = default;
};
// The identity of the running process `pid` of this user; nullopt when no
// such process runs (ended, a zombie, or another user's).
std::optional<ProcessIdentity> IdentifyProcess(int pid);

// True while a process with that image name runs (letter case ignored).
// When the question cannot be answered the image counts as not running.
bool IsImageRunning(std::string_view image);

struct CommandSpec {
  std::string exe;
  std::vector<std::string> args;
  std::optional<std::vector<std::string>> env;  // as in DetachedSpawn
  std::string working_dir;                      // "" keeps ours
  bool merge_stderr = false;  // standard error into the same output
  bool hidden = false;        // no console window (Windows)
  // Called with each chunk of output as it arrives, besides collecting it.
  std::function<void(std::string_view)> on_output;
  // Polled while the command runs; when it answers true the command's tree
  // is killed and RunCommand returns base::ErrCanceled.
  std::function<bool()> cancelled;
};

struct CommandResult {
  int exit_code = 0;
  std::string output;  // standard output (and error when merged)
};

// Runs a command to its end. Failing to start it is an error; a non-zero
// exit status is not (the caller reads exit_code).
base::Result<CommandResult> RunCommand(const CommandSpec& spec);

// Every file named `name` (with the executable suffix) in the folders of
// PATH, in PATH order, as `where.exe` lists them. Nothing found is an
// empty list; failing to search is an error.
base::Result<std::vector<std::string>> FindAllOnPath(std::string_view name);

// A child whose end the caller waits for (tools and tests): started like a
// detached child, but not reaped in the background. Destroying a running
// Child kills its tree and reaps it.
class Child {
 public:
  static base::Result<Child> Start(const DetachedSpawn& spawn);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  int Pid() const { return pid_; }
  // Asks the child to end (SIGTERM; on Windows the process is terminated).
  base::Status Terminate();
  // Waits for the end; the exit status (-1 when ended by a signal).
  base::Result<int> Wait();
  // Without waiting: the exit status once the child has ended (reaping
  // it), nullopt while it runs.
  std::optional<int> TryWait();

 private:
  Child(int pid, std::intptr_t handle) : pid_(pid), handle_(handle) {}
  void release();
  int pid_ = 0;
  std::intptr_t handle_ = -1;  // Windows process handle; unused elsewhere
  bool waited_ = false;
};

// This process's id.
int CurrentPid();

// True when this Windows program runs under Wine (tests skip what Wine
// only stubs); false elsewhere.
bool RunningUnderWine();

// Opens `target` (a URL or a file) with the user's default handler.
base::Status OpenWithDefaultHandler(std::string_view target);

}  // namespace platform
