/*
 * Logs one install progress line under its phase, dropping trailing line ends and skipping blank
 * input.
 */
#include "installlog/installlog.h"

#include "base/log.h"

namespace installlog {

void WriteLine(std::string_view phase, std::string_view line) {
  const auto end = line.find_last_not_of("\r\n");
  if (end == std::string_view::npos) return;
  base::Logf("[install/{}] {}", phase, line.substr(0, end + 1));
}

}  // namespace installlog
