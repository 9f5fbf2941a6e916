// The LLM server's command-line tool as the program drives it: listing
// and installing backends (and, later, models). Output is read as it
// arrives and split at CR or LF, so a progress bar redrawn with CR gives
// one line per redraw. Any thread may run the tool; each call starts its
// own process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace lemonade {

using LineFunc = std::function<void(std::string_view)>;

// What a run of the tool produced: its output, and its error when the run
// failed to start, was cancelled or exited non-zero.
struct CLIOutcome {
  std::string output;
  std::optional<base::Error> error;
};

class BackendCLI {
 public:
  virtual ~BackendCLI() = default;
  // `backends install <spec>`: the tool's lines, each followed by LF;
  // `on_line` sees every line as it arrives.
  virtual CLIOutcome Install(const base::Context& ctx, std::string_view spec,
                             const LineFunc& on_line) = 0;
  // `backends`: the tool's combined output.
  virtual CLIOutcome List(const base::Context& ctx) = 0;
};

// Runs the tool at ExePath (DefaultCLIPath() when empty), hidden, killed
// when the context ends.
class ExecBackendCLI final : public BackendCLI {
 public:
  explicit ExecBackendCLI(std::string exe_path = "") : ExePath(std::move(exe_path)) {}
  CLIOutcome Install(const base::Context& ctx, std::string_view spec,
                     const LineFunc& on_line) override;
  CLIOutcome List(const base::Context& ctx) override;

  std::string ExePath;
};

// Runs `exe` with `args`: every CR/LF-separated line goes to `on_line`
// (when given) and into the output, each followed by LF.
CLIOutcome RunCLILines(const base::Context& ctx, std::string_view exe,
                       const std::vector<std::string>& args, const LineFunc& on_line);

// Runs a tool and hands its output over line by line (split at CR or LF)
// on the calling thread.
class LineRunner {
 public:
  virtual ~LineRunner() = default;
  // The exit code (non-zero is not an error; a run ended because the
  // context ended reports 1, as a terminated process does), or the error
  // of starting it.
  virtual base::Result<int> Run(const base::Context& ctx, std::string_view exe,
                                const std::vector<std::string>& args, const LineFunc& on_line) = 0;
};

// The tool as a hidden child process, killed when the context ends.
class cliLineRunner final : public LineRunner {
 public:
  base::Result<int> Run(const base::Context& ctx, std::string_view exe,
                        const std::vector<std::string>& args, const LineFunc& on_line) override;
};

}  // namespace lemonade
