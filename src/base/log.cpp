#include "base/log.h"

#include <chrono>
#include <ctime>
#include <string>

#include <fmt/chrono.h>


namespace base {

void Logger::SetOutput(std::FILE* out) {
  std::lock_guard lock(mu_);
  out_ = out;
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
  if (line.back() != '\n') line += '\n';
  std::lock_guard lock(mu_);
  std::FILE* out = out_ != nullptr ? out_ : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

Logger& Logger::Discard() {
  static Logger discard(true);
  return discard;
}

Logger& ProcessLogger() {
  static Logger logger;
  return logger;
}

}  // namespace base
