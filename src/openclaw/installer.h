// Installing the agent package with the bundled Node.js and npm into the
// per-user prefix (OpenclawDir), pinned to one version, and making sure
// its native llama.cpp add-on is there: npm fetches it as an optional
// dependency, and when that failed it is restored from the offline package
// shipped in the install folder. Runs on the install job's thread; npm's
// output is read on that thread and handed to `progress` line by line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "openclaw/paths.h"

namespace openclaw {

using ProgressFunc = std::function<void(std::string_view)>;

inline constexpr std::string_view kOpenclawVersion = "2026.3.11";
inline constexpr std::string_view kNodeLlamaCppVersion = "3.16.2";

// What a run produced: the output, kept even when the run failed (it
// holds npm's own error text), and the run's status.
struct RunOutput {
  std::string output;
  base::Status status;
};

class Installer {
 public:
  virtual ~Installer() = default;
  // Installs the agent at `version` ("" means kOpenclawVersion) into the
  // prefix this installer serves.
  virtual RunOutput Install(std::string_view version, const ProgressFunc& progress) = 0;
  // The same into another prefix (an update's staging folder).
  virtual RunOutput InstallInto(const std::string& prefix, std::string_view version,
                                const ProgressFunc& progress) = 0;
};

class NpmInstaller final : public Installer {
 public:
  explicit NpmInstaller(Paths paths);
  // npm install --prefix <OpenclawDir> openclaw@<version>
  RunOutput Install(std::string_view version, const ProgressFunc& progress) override;
  RunOutput InstallInto(const std::string& prefix, std::string_view version, const ProgressFunc& progress) override;

  Paths paths;
  // Asked while npm runs; true ends npm with its whole tree (a quit), and
  // the install fails with base::ErrCanceled.
  std::function<bool()> cancelled;
};

NpmInstaller NewNpmInstaller(const Paths& paths);

// The arguments of the agent install for `version` ("" = the pinned one).
std::vector<std::string> NpmInstallArgsFor(const Paths& paths, std::string_view version);

// The add-on npm should have installed, and the offline package that
// replaces it (the platform's build of node-llama-cpp).
std::string NodeLlamaPrebuiltBinPath(const Paths& paths);
std::string NodeLlamaPrebuiltTgz(const Paths& paths);

// Restores the add-on from the offline package when it is missing (three
// attempts), then puts the VC++ runtime DLLs beside it.
base::Status EnsureNodeLlamaPrebuilt(const ProgressFunc& progress, const Paths& paths);

// Runs the bundled Node.js with `args` (the npm script first) in the
// isolated environment, hidden, standard output and error together; each
// line goes to `progress` and, with an LF, into the output. A non-zero
// exit is an error. No time limit.
RunOutput runNpm(const std::vector<std::string>& args, const ProgressFunc& progress,
                 const Paths& paths, const std::function<bool()>& cancelled = {});

// Copies the VC++ runtime DLLs missing beside `addonPath` from
// VcRuntimeDir (base::CopyFile, which overwrites and works the same on
// every platform); failed copies are skipped.
void ensureVcRuntimeBeside(std::string_view addonPath, const ProgressFunc& progress,
                           const Paths& paths);

}  // namespace openclaw
