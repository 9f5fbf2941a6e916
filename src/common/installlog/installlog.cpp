/*
 * Splits raw installer output into lines and logs each under the phase's tag. The closing result
 * line depends on err alone, so empty output still gets one.
 */
#include "common/installlog/installlog.h"

#include "base/log.h"

namespace installlog {
namespace {

std::string_view trimTrailing(std::string_view s, std::string_view chars) {
  const auto end = s.find_last_not_of(chars);
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

}  // namespace

// The views point into the caller's text, which must outlive them. "a\r\n\r\nb\n" gives "a" and
// "b".
std::vector<std::string_view> SplitOutputLines(std::string_view output) {
  std::vector<std::string_view> lines;
  output = trimTrailing(output, "\r\n");
  while (!output.empty()) {
    const auto lf = output.find('\n');
    const std::string_view part =
        trimTrailing(output.substr(0, lf), "\r");
    if (!part.empty()) lines.push_back(part);
    // Has to precede remove_prefix: npos + 1 wraps to 0 and the loop would not end.
    if (lf == std::string_view::npos) break;
    output.remove_prefix(lf + 1);
  }
  return lines;
}

void Write(std::string_view phase, std::string_view output,
           const std::optional<base::Error>& err) {
  for (std::string_view line : SplitOutputLines(output)) {
    base::Logf("[install/{}] {}", phase, line);
  }
  if (err) {
    base::Logf("[install/{}] FAILED: {}", phase, err->Message());
  } else {
    base::Logf("[install/{}] OK", phase);
  }
}

}  // namespace installlog
