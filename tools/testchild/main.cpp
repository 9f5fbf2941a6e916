// testchild: a scriptable child process for tests. Runs its arguments as a
// list of commands, in order:
//   print TEXT      write TEXT to standard output (\n, \r and \\ decoded)
//   eprint TEXT     write TEXT to standard error
//   env             write every environment entry, one per line
//   sleep MS        sleep MS milliseconds
//   grandchild MS   start a child of its own in the same process tree that
//                   sleeps MS milliseconds, and print "grandchild PID"
//   exit N          exit with status N
// It exits 0 after the last command.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/files.h"

#ifndef _WIN32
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

}  // namespace

int main(int argc, char** argv) {
  platform::SetBinaryStandardStreams();
  for (int i = 1; i < argc; ++i) {
    const std::string cmd = argv[i];
    const std::string arg = i + 1 < argc ? argv[i + 1] : "";
    if (cmd == "print") {
      write(stdout, decode(arg));
      ++i;
    } else if (cmd == "eprint") {
      write(stderr, decode(arg));
      ++i;
    } else if (cmd == "env") {
      for (const auto& e : platform::Environment()) write(stdout, e + "\n");
    } else if (cmd == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
      ++i;
    } else if (cmd == "grandchild") {
      startGrandchild(argv[0], arg);
      ++i;
    } else if (cmd == "exit") {
      return std::atoi(arg.c_str());
    } else {
      write(stderr, "testchild: unknown command " + cmd + "\n");
      return 2;
    }
  }
  return 0;
}
