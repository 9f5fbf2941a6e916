// Starting and stopping the program's long-running children (the LLM
// server, the agent gateway). Children start hidden, without a console,
// optionally with their output appended to a log file, and stop with their
// whole process tree. ExecRunner keeps no state: any thread may use it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace winproc {

// A started child: all that identifies it afterwards. Its owner stops it.
struct Process {
  int Pid = 0;
  std::string Name;  // the executable path exactly as passed to Start
  bool operator==(const Process&) const = default;
};

// nullopt: the child inherits the whole environment; a list (even an empty
// one) of NAME=value entries replaces it.
using Env = std::optional<std::vector<std::string>>;

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Force-kills every process with that image name and waits until none is
  // left; an error when one is still there after 3 s.
  virtual base::Status KillByName(std::string_view image) = 0;
  // Starts `exe` with output to the null device; the start error otherwise.
  virtual base::Result<Process> Start(std::string_view exe,
                                      const std::vector<std::string>& args,
                                      const Env& env) = 0;
  // As Start, with standard output and error appended to `log_path` (when
  // not empty). Log-file trouble is logged and never prevents the start.
  virtual base::Result<Process> StartWithLog(
      std::string_view exe, const std::vector<std::string>& args,
      const Env& env, std::string_view log_path) = 0;
  // Force-stops the child and its tree; an error when it is gone already.
  virtual base::Status Stop(const Process& p) = 0;
  // Asks the child to end, force-stopping what is left of its tree after
  // `grace` (platform::EndProcessTree); an error when it is gone already.
  virtual base::Status End(const Process& p, std::chrono::milliseconds grace) {
    (void)grace;
    return Stop(p);
  }
  // True while the child still runs.
  virtual bool Running(const Process& p) = 0;
  // How a child that ended by itself ended ("exit status 1", "killed by
  // signal 9"); "" when not known.
  virtual std::string HowEnded(const Process&) { return ""; }
};

class ExecRunner final : public ProcessRunner {
 public:
  base::Status KillByName(std::string_view image) override;
  base::Result<Process> Start(std::string_view exe,
                              const std::vector<std::string>& args,
                              const Env& env) override;
  base::Result<Process> StartWithLog(std::string_view exe,
                                     const std::vector<std::string>& args,
                                     const Env& env,
                                     std::string_view log_path) override;
  base::Status Stop(const Process& p) override;
  base::Status End(const Process& p, std::chrono::milliseconds grace) override;
  bool Running(const Process& p) override;
  std::string HowEnded(const Process& p) override;
};

std::shared_ptr<ProcessRunner> NewExecRunner();

}  // namespace winproc
