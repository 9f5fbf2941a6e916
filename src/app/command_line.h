// The desktop program's command line: only the first argument selects a
// headless self-test; anything else starts the desktop program, in demo
// mode when "--demo" is among its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

enum class Mode { kDesktop, kCIInstall, kCISmoke, kCIAgent };

struct CommandLine {
  Mode mode = Mode::kDesktop;
  std::string message;         // --ci-agent --message
  std::string expect_deleted;  // --ci-agent --expect-deleted
  std::string expect_present;  // --ci-agent --expect-present
  std::int64_t probe_timeout = 0;  // --ci-smoke, --ci-agent --probe-timeout
  // Desktop only: install the stand-in LLM server shipped beside the
  // program, from a release host of the program's own (never a setting).
  bool demo = false;
  bool operator==(const CommandLine&) const = default;
};

// `args` excludes the program name. Options are scanned one argument at a
// time from the second argument; the last argument is never an option
// name; an unparsable number keeps the previous value.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace app
