/*
 * Runs the server's tool as a hidden child process and turns its merged output into lines or one
 * text. cliLineRunner::Run does the splitting; RunCLILines builds on it, collecting the lines and
 * turning the exit code into an error, and Install is a thin call to that. List starts the process
 * itself because it wants the output whole. Each run gets ServerEnvironment() and is stopped
 * through its context.
 */
#include "lemonade/cli.h"

#include "base/lines.h"
#include "lemonade/api_key.h"
#include "lemonade/paths.h"
#include "platform/process.h"

namespace lemonade {

base::Result<int> cliLineRunner::Run(const base::Context& ctx, std::string_view exe,
                                     const std::vector<std::string>& args, const LineFunc& on_line) {
  // Lives for the whole run, because a chunk may end in the middle of a line.
  base::LineSplitter splitter(base::LineBreak::kCROrLF);
  auto take = [&](std::string_view line) {
    if (on_line) on_line(line);
  };
  auto run = platform::RunCommand({.exe = std::string(exe),
                                   .args = args,
                                   .env = ServerEnvironment(),
                                   .merge_stderr = true,
                                   .hidden = true,
                                   .on_output = [&](std::string_view chunk) { splitter.Feed(chunk, take); },
                                   .cancelled = [&ctx] { return ctx.Done(); }});
  // Delivers a last line that had no line break. It comes before the error check so that the tail
  // of a cancelled run is passed on too.
  splitter.Finish(take);
  if (!run) {
    // A terminated process reports 1; callers read the context themselves.
    if (run.error().Is(base::ErrCanceled)) return 1;
    return std::unexpected(run.error());
  }
  return run->exit_code;
}

CLIOutcome RunCLILines(const base::Context& ctx, std::string_view exe,
                       const std::vector<std::string>& args, const LineFunc& on_line) {
  CLIOutcome outcome;
  cliLineRunner runner;
  auto code = runner.Run(ctx, exe, args, [&](std::string_view line) {
    outcome.output.append(line);
    outcome.output += '\n';
    if (on_line) on_line(line);
  });
  if (!code) {
    outcome.error = code.error();
  } else if (auto err = ctx.Err(); err && *code != 0) {
    outcome.error = *err;
  } else if (*code != 0) {
    outcome.error = base::Error(fmt::format("exit status {}", *code));
  }
  return outcome;
}

CLIOutcome ExecBackendCLI::Install(const base::Context& ctx, std::string_view spec,
                                   const LineFunc& on_line) {
  return RunCLILines(ctx, ExePath.empty() ? DefaultCLIPath() : ExePath,
                     {"backends", "install", std::string(spec)}, on_line);
}

CLIOutcome ExecBackendCLI::List(const base::Context& ctx) {
  const std::string exe = ExePath.empty() ? DefaultCLIPath() : ExePath;
  auto run = platform::RunCommand({.exe = exe,
                                   .args = {"backends"},
                                   .env = ServerEnvironment(),
                                   .merge_stderr = true,
                                   .hidden = true,
                                   .cancelled = [&ctx] { return ctx.Done(); }});
  CLIOutcome outcome;
  if (!run) {
    outcome.error = run.error();
    return outcome;
  }
  // The output is kept on a non-zero exit as well, so the caller has the tool's own message beside
  // the error.
  outcome.output = std::move(run->output);
  if (run->exit_code != 0) outcome.error = base::Error(fmt::format("exit status {}", run->exit_code));
  return outcome;
}

}  // namespace lemonade
