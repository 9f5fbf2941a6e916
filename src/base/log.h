// The process-wide logger. Every entry is one line: local date and time
// ("2006/01/02 15:04:05"), a blank, the message, and a newline when the
// message lacks one. Safe for concurrent use: each entry is written whole
// with one write under mu_.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

namespace base {

class Logger {
 public:
  Logger() = default;
  // A logger that drops every entry.
  static Logger& Discard();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes to `out` from now on (standard error when nullptr) and returns
  // the output it wrote to before (nullptr for standard error). The caller
  // keeps ownership and must switch away before closing it.
  std::FILE* SetOutput(std::FILE* out);
  // Before a line goes to an output that holds more than `cap` bytes
  // (`written` of them are there now), `rotate` is called with it, under
  // mu_: it closes the full file, moves it aside and returns the fresh
  // output it opened, or nullptr when it could not (the logger then
  // writes to standard error).
  void SetRotation(std::uintmax_t written, std::uintmax_t cap, std::function<std::FILE*(std::FILE*)> rotate);
  void Print(std::string_view message);

  template <typename... Args>
  void Printf(fmt::format_string<Args...> f, Args&&... args) {
    Print(fmt::format(f, std::forward<Args>(args)...));
  }

 private:
  explicit Logger(bool discard) : discard_(discard) {}

  const bool discard_ = false;
  std::mutex mu_;
  std::FILE* out_ = nullptr;  // guarded by mu_; nullptr means stderr
  std::uintmax_t written_ = 0;  // guarded by mu_: bytes in out_
  std::uintmax_t cap_ = 0;      // guarded by mu_; 0: never rotated
  std::function<std::FILE*(std::FILE*)> rotate_;  // guarded by mu_
};

// The one logger every part of the process writes to.
Logger& ProcessLogger();

template <typename... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  ProcessLogger().Print(fmt::format(f, std::forward<Args>(args)...));
}

// Logs a refusal of outside input: at most one line a second for each
// `kind`; the refusals of that kind left out meanwhile are counted in the
// next line (" (and 41 more since the last)"), so that a flood of refused
// requests cannot fill the disk. Safe from any thread.
void LogRefusal(Logger& logger, std::string_view kind, std::string_view line);

}  // namespace base
