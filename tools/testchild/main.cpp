// testchild: a scriptable child process for tests. Runs its arguments as a
// list of commands, in order:
//   print TEXT      write TEXT to standard output (\n, \r and \\ decoded)
//   eprint TEXT     write TEXT to standard error
//   env             write every environment entry, one per line
//   sleep MS        sleep MS milliseconds
//   grandchild MS   start a child of its own in the same process tree that
//                   sleeps MS milliseconds, and print "grandchild PID"
//   exit N          exit with status N
//   touch PATH      create PATH (and its folders) as an empty file
//   args            write the arguments that follow a script, one per line
//   spawnbound MS   start, as the program starts the stack's children, a
//                   copy of itself that sleeps MS milliseconds (on Linux
//                   with a grandchild of its own), and print "bound PID"
//   spawnfree MS    the same for a child that is to outlive us (a
//                   browser), and print "free PID"
//   spawnstubborn MS  as spawnbound, for a child (and grandchild) that
//                   ignores SIGTERM (Linux)
//   ignoreterm      ignore SIGTERM from here on (Linux)
//   channel         read a line from descriptor 3 and answer on it with
//                   that line, " open:" and the descriptors this process
//                   has open above 2 (Linux)
// It exits 0 after the last command. When the first argument names a file
// ending in ".testchild", the commands come from that file instead (one
// "command argument" per line) and the other arguments are only data, so
// testchild can stand in for an interpreter running a script.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

void write(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

void startGrandchild(const char* self, const std::string& ms) {
#ifdef _WIN32
  (void)self;
  (void)ms;
  write(stderr, "grandchild: not supported on this platform\n");
  std::exit(2);
#else
  const pid_t pid = fork();
  if (pid == 0) {
    execl(self, self, "sleep", ms.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  write(stdout, "grandchild " + std::to_string(pid) + "\n");
#endif
}

struct Command {
  std::string name;
  std::string arg;
};

// "command argument" lines of a script file.
std::vector<Command> readScript(const std::string& path) {
  std::vector<Command> commands;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto space = line.find(' ');
    commands.push_back({line.substr(0, space),
                        space == std::string::npos ? "" : line.substr(space + 1)});
  }
  return commands;
}

bool takesArgument(const std::string& name) {
  return name == "print" || name == "eprint" || name == "sleep" || name == "grandchild" ||
         name == "exit" || name == "touch" || name == "spawnbound" || name == "spawnfree" ||
         name == "spawnstubborn" || name == "spawnloop" || name == "spawnprint";
}

void spawnCopy(const char* self, const std::string& ms, bool outlivesUs, [[maybe_unused]] bool stubborn = false) {
#ifdef _WIN32
  std::vector<std::string> args = {"sleep", ms};
#else
  std::vector<std::string> args = {"grandchild", ms, "sleep", ms};
  if (stubborn) args.insert(args.begin(), "ignoreterm");
#endif
  auto pid = platform::SpawnDetached({.exe = self, .args = std::move(args), .outlives_us = outlivesUs});
  if (!pid) {
    write(stderr, "testchild: " + pid.error().Message() + "\n");
    std::exit(2);
  }
  write(stdout, std::string(outlivesUs ? "free " : "bound ") + std::to_string(*pid) + "\n");
}

// Starts and ends bound children (each ignoring SIGTERM and told to sleep
// `ms`) one after the other until killed: a program that may be caught
// between a child's fork and its exec.
[[noreturn]] void spawnLoop(const char* self, const std::string& ms) {
  for (;;) {
    // Its end kills and reaps the child.
    auto child = platform::Child::Start({.exe = self, .args = {"ignoreterm", "sleep", ms}});
    if (!child) {
      write(stderr, "testchild: " + child.error().Message() + "\n");
      std::exit(2);
    }
  }
}

// Starts a bound child that prints one line into `path` (appending), and
// waits for it: a child's output as the program keeps it in a log.
void spawnPrint(const char* self, const std::string& path) {
  auto out = platform::OutputFile::OpenAppend(path);
  auto child = out ? platform::Child::Start({.exe = self, .args = {"print", "the child's line\\n"}, .output = &*out})
                   : base::Result<platform::Child>(std::unexpected(out.error()));
  if (!child || child->Wait().value_or(-1) != 0) {
    write(stderr, "testchild: spawnprint failed\n");
    std::exit(2);
  }
}

void answerOnChannel() {
#ifndef _WIN32
  std::string line;
  char c = 0;
  while (::read(3, &c, 1) == 1 && c != '\n') line += c;
  line += " open:";
  std::vector<int> listed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    listed.push_back(std::atoi(entry.path().filename().c_str()));
  }
  // The listing's own descriptor has closed by now.
  for (const int fd : listed) {
    if (fd > 2 && ::fcntl(fd, F_GETFD) != -1) line += " " + std::to_string(fd);
  }
  line += "\n";
  (void)!::write(3, line.data(), line.size());
#endif
}

int run(const char* self, const std::vector<Command>& commands,
        const std::vector<std::string>& data) {
  for (const auto& [cmd, arg] : commands) {
    if (cmd == "print") {
      write(stdout, decode(arg));
    } else if (cmd == "eprint") {
      write(stderr, decode(arg));
    } else if (cmd == "env") {
      for (const auto& e : platform::Environment()) write(stdout, e + "\n");
    } else if (cmd == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
    } else if (cmd == "grandchild") {
      startGrandchild(self, arg);
    } else if (cmd == "exit") {
      return std::atoi(arg.c_str());
    } else if (cmd == "touch") {
      const std::filesystem::path path = base::FsPath(arg);
      std::error_code ec;
      if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
      std::ofstream(path, std::ios::app);
    } else if (cmd == "spawnbound" || cmd == "spawnfree" || cmd == "spawnstubborn") {
      spawnCopy(self, arg, cmd == "spawnfree", cmd == "spawnstubborn");
    } else if (cmd == "spawnprint") {
      spawnPrint(self, arg);
    } else if (cmd == "spawnloop") {
      spawnLoop(self, arg);
    } else if (cmd == "ignoreterm") {
#ifndef _WIN32
      ::signal(SIGTERM, SIG_IGN);
#endif
    } else if (cmd == "channel") {
      answerOnChannel();
    } else if (cmd == "args") {
      for (const auto& d : data) write(stdout, d + "\n");
    } else {
      write(stderr, "testchild: unknown command " + cmd + "\n");
      return 2;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetBinaryStandardStreams();
  const auto args = platform::CommandLineArgs(argc, argv);
  if (!args.empty() && args[0].ends_with(".testchild")) {
    return run(argv[0], readScript(args[0]), {args.begin() + 1, args.end()});
  }
  std::vector<Command> commands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    Command c{args[i], ""};
    if (takesArgument(c.name) && i + 1 < args.size()) c.arg = args[++i];
    commands.push_back(std::move(c));
  }
  return run(argv[0], commands, {});
}
