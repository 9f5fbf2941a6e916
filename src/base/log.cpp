/*
 * Turns messages into timestamped lines and writes them under mu_, to the set file or to standard
 * error when there is none. SetOutput clears any rotation, so SetRotation has to be called after
 * it. LogRefusal sits in front of Print and thins repeated lines to about one a second for each
 * kind.
 */
#include "base/log.h"

#include <chrono>
#include <ctime>
#include <map>
#include <utility>
#include <string>

#include <fmt/chrono.h>


namespace base {

std::FILE* Logger::SetOutput(std::FILE* out) {
  std::lock_guard lock(mu_);
  written_ = 0;
  rotate_ = nullptr;
  cap_ = 0;
  return std::exchange(out_, out);
}

void Logger::SetRotation(std::uintmax_t written, std::uintmax_t cap, std::function<std::FILE*(std::FILE*)> rotate) {
  std::lock_guard lock(mu_);
  written_ = written;
  cap_ = cap;
  rotate_ = std::move(rotate);
}

void Logger::Print(std::string_view message) {
  if (discard_) return;
  const std::time_t now =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::tm t = fmt::localtime(now);
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ",
                                 t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                 t.tm_hour, t.tm_min, t.tm_sec);
  line += message;
  // The timestamp keeps line from being empty, so back() is valid even for an empty message.
  if (line.back() != '\n') line += '\n';
  std::lock_guard lock(mu_);
  // The size is tested before the write, so a file may pass its cap by one line; the next Print
  // then rotates it.
  if (cap_ > 0 && out_ != nullptr && written_ > cap_ && rotate_) {
    out_ = rotate_(out_);
    written_ = 0;
    if (out_ == nullptr) cap_ = 0;  // no file to write to: standard error, and no more tries
  }
  std::FILE* out = out_ != nullptr ? out_ : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  written_ += line.size();
}

Logger& Logger::Discard() {
  static Logger discard(true);
  return discard;
}

void LogRefusal(Logger& logger, std::string_view kind, std::string_view line) {
  struct Kind {
    std::chrono::steady_clock::time_point last;
    std::uint64_t skipped = 0;
  };
  static std::mutex mu;
  static std::map<std::string, Kind, std::less<>> kinds;  // guarded by mu
  const auto now = std::chrono::steady_clock::now();
  std::uint64_t skipped = 0;
  {
    std::lock_guard lock(mu);
    auto found = kinds.find(kind);
    // Dating a new kind one second back lets its first line through at once.
    if (found == kinds.end()) found = kinds.emplace(std::string(kind), Kind{now - std::chrono::seconds(1)}).first;
    Kind& k = found->second;
    if (now - k.last < std::chrono::seconds(1)) {
      ++k.skipped;
      return;
    }
    // Only a printed line moves last, so a steady stream still gets through once a second. Of 50
    // lines within a second, one is printed and 49 are counted, and the next line after that
    // reports the 49.
    k.last = now;
    skipped = std::exchange(k.skipped, 0);
  }
  if (skipped == 0) return logger.Print(line);
  logger.Print(fmt::format("{} (and {} more since the last)", line, skipped));
}

Logger& ProcessLogger() {
  static Logger logger;
  return logger;
}

}  // namespace base
