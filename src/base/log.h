// The process-wide logger. Every entry is one line: local date and time
// ("2006/01/02 15:04:05"), a blank, the message, and a newline when the
// message lacks one. Safe for concurrent use: each entry is written whole
// with one write under mu_.
#pragma once

#include <cstdio>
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

  // Writes to `out` from now on (standard error when nullptr). The caller
  // keeps ownership and must switch away before closing it.
  void SetOutput(std::FILE* out);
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
};

// The one logger every part of the process writes to.
Logger& ProcessLogger();

template <typename... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  ProcessLogger().Print(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace base
