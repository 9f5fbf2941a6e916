/*
 * Turns the argument list into a CommandLine: the first argument fixes the mode, then a scan over
 * neighbouring arguments fills in the options that mode takes. Nothing is reported as an error,
 * since unknown names are skipped.
 */
#include "app/command_line.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace app {
namespace {

// A decimal integer with an optional sign, nothing else around it.
std::optional<std::int64_t> parseDecimal(std::string_view s) {
  // from_chars accepts a leading minus but no plus, so "+9" is cut to "9" first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // An overflowing number sets ec, and "5x" stops before the end; both are refused.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  if (args.empty()) return cl;
  const std::string& first = args.front();
  if (first == "--ci-install") {
    cl.mode = Mode::kCIInstall;
    return cl;
  }
  if (first == "--ci-smoke") {
    cl.mode = Mode::kCISmoke;
  } else if (first == "--ci-agent") {
    cl.mode = Mode::kCIAgent;
  } else {
    for (const std::string& arg : args) cl.demo = cl.demo || arg == "--demo";
    return cl;
  }
  const bool agent = cl.mode == Mode::kCIAgent;
  // The bound keeps args[i + 1] in range, so a trailing name without a value is ignored.
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    const std::string& name = args[i];
    const std::string& value = args[i + 1];
    if (name == "--probe-timeout") {
      if (auto n = parseDecimal(value)) cl.probe_timeout = *n;
    } else if (agent && name == "--message") {
      cl.message = value;
    } else if (agent && name == "--expect-deleted") {
      cl.expect_deleted = value;
    } else if (agent && name == "--expect-present") {
      cl.expect_present = value;
    }
  }
  return cl;
}

}  // namespace app
