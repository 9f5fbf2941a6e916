/*
 * Installs the agent with npm under the bundled Node.js and, as a separate step, makes sure the
 * prebuilt node-llama-cpp addon is there, restoring it from a package shipped with the program if
 * not. Both paths go through runNpm, which passes output on line by line and also collects it for
 * the result. An install prepares its prefix folder before npm runs. The addon step trusts the
 * file on disk over npm's exit status.
 */
#include "openclaw/installer.h"

#include <filesystem>

#include <fmt/format.h>

#include "base/files.h"
#include "base/lines.h"
#include "lemonade/backends.h"
#include "openclaw/env.h"
#include "openclaw/npm_prefix.h"
#include "openclaw/npm_progress.h"
#include "platform/process.h"

namespace openclaw {
namespace {

#ifdef _WIN32
constexpr std::string_view kAddonPlatform = "win-x64";
#else
constexpr std::string_view kAddonPlatform = "linux-x64";
#endif
constexpr int kOfflineAttempts = 3;

std::string_view pinnedVersion(std::string_view version) {
  return version.empty() ? kOpenclawVersion : version;
}

// The callback is optional, and calling an empty one would throw.
void report(const ProgressFunc& progress, std::string_view line) {
  if (progress) progress(line);
}

// The prefix as npm is given it: its real path. npm writes each package's
// place into the lockfile relative to the prefix it was given, but finds
// the packages by their real paths; through a link (a moved home, a data
// folder on another disk) the lockfile would name every package as a climb
// out of the link and back, and the next install would not know its own
// tree and resolve every dependency again from the registry and from git.
std::string npmPrefix(const Paths& paths) {
  std::error_code ec;
  // canonical fails when the folder does not exist or cannot be resolved; the path is then given
  // to npm as it stands.
  const auto real = std::filesystem::canonical(base::FsPath(paths.OpenclawDir), ec);
  return ec ? paths.OpenclawDir : base::PathText(real);
}

}  // namespace

NpmInstaller::NpmInstaller(Paths p) : paths(std::move(p)) {}

NpmInstaller NewNpmInstaller(const Paths& paths) { return NpmInstaller(paths); }

std::vector<std::string> NpmInstallArgsFor(const Paths& paths, std::string_view version) {
  // npm is run as a script, so its path comes first, as the argument Node.js executes.
  return {paths.NpmCli, "install", "--prefix", npmPrefix(paths),
          fmt::format("openclaw@{}", pinnedVersion(version))};
}

RunOutput NpmInstaller::Install(std::string_view version, const ProgressFunc& progress) {
  return InstallInto(paths.OpenclawDir, version, progress);
}

RunOutput NpmInstaller::InstallInto(const std::string& prefix, std::string_view version,
                                    const ProgressFunc& progress) {
  // Works on a copy in which only the prefix differs, so Node.js, npm and the cache stay the same
  // and the installer's own paths are not changed.
  Paths into = paths;
  into.OpenclawDir = prefix;
  if (auto prepared = preparePrefix(into.OpenclawDir, pinnedVersion(version)); !prepared) {
    return {.status = base::WrapErr("prepare npm prefix", prepared.error())};
  }
  // The arguments are built only now, after the prefix is prepared, because they contain its
  // resolved real path.
  return runNpm(NpmInstallArgsFor(into, version), progress, into, cancelled);
}

std::string NodeLlamaPrebuiltBinPath(const Paths& paths) {
  // The platform name appears twice: once as the package's name and once as the folder under
  // "bins".
  return base::JoinPath({paths.OpenclawDir, "node_modules", "@node-llama-cpp", kAddonPlatform,
                         "bins", kAddonPlatform, "llama-addon.node"});
}

std::string NodeLlamaPrebuiltTgz(const Paths& paths) {
  return base::JoinPath(
      {paths.InstallDir, "offline",
       fmt::format("node-llama-cpp-{}-{}.tgz", kAddonPlatform, kNodeLlamaCppVersion)});
}

// Runs npm to its end and returns the collected output together with the status, so a caller still
// has npm's messages after a failure.
RunOutput runNpm(const std::vector<std::string>& args, const ProgressFunc& progress,
                 const Paths& paths, const std::function<bool()>& cancelled) {
  RunOutput result;
  // Output arrives in chunks that may end in the middle of a line; the splitter holds the rest
  // until the line is complete.
  base::LineSplitter lines(base::LineBreak::kLF);
  NpmProgress counted;
  const auto take = [&](std::string_view raw) {
    const std::optional<std::string> line = counted.Take(raw);
    // A line the progress counter keeps back reaches neither the collected output nor the
    // callback.
    if (!line) return;
    result.output.append(*line);
    result.output += '\n';
    report(progress, *line);
  };
  auto run = platform::RunCommand({.exe = paths.NodeExe,
                                   .args = args,
                                   .env = IsolatedEnv(paths),
                                   .merge_stderr = true,
                                   .hidden = true,
                                   .on_output = [&](std::string_view chunk) { lines.Feed(chunk, take); },
                                   .cancelled = cancelled});
  // Hands over a last line that had no line break. It runs before the status is looked at, so the
  // final words of a failed run are kept as well.
  lines.Finish(take);
  // Two failures are told apart: the command could not be run, which keeps the runner's error, or
  // it ran and ended with a code other than 0.
  if (!run) {
    result.status = std::unexpected(run.error());
  } else if (run->exit_code != 0) {
    result.status = base::Failf("exit status {}", run->exit_code);
  }
  return result;
}

base::Status EnsureNodeLlamaPrebuilt(const ProgressFunc& progress, const Paths& paths) {
  const std::string addon = NodeLlamaPrebuiltBinPath(paths);
  if (base::Exists(addon)) {
    // The runtime libraries are checked even when the addon is already there, since they may be
    // missing beside it.
    ensureVcRuntimeBeside(addon, progress, paths);
    report(progress, "[node-llama-cpp] prebuilt binary present — ok.");
    return {};
  }
  const std::string tgz = NodeLlamaPrebuiltTgz(paths);
  if (!base::Exists(tgz)) {
    // Built on ErrNotExist, so the cause stays in the error beneath the longer message.
    const base::Error cause = base::Error::WrapWithMessage(
        fmt::format("stat {}: no such file or directory", tgz), base::ErrNotExist);
    return base::WrapErr(
        fmt::format("node-llama-cpp prebuilt binary missing and bundled offline package not "
                    "found at {}",
                    tgz),
        cause);
  }
  report(progress,
         "[node-llama-cpp] prebuilt binary missing (registry optional-dep fetch likely failed) — "
         "installing bundled offline copy…");
  std::optional<base::Error> last;
  // Up to three attempts, one straight after the other. If the first fails and the second
  // succeeds, `last` is cleared and the loop ends; if all three fail, the third one's error is
  // returned.
  for (int attempt = 1; attempt <= kOfflineAttempts; ++attempt) {
    // --offline keeps npm from the registry, and --no-save leaves the prefix's package.json as it
    // was.
    RunOutput run = runNpm({paths.NpmCli, "install", tgz, "--prefix", npmPrefix(paths),
                            "--no-save", "--no-audit", "--no-fund", "--offline"},
                           progress, paths);
    // Exit status 0 is not enough: the addon file itself must be there, otherwise the attempt
    // counts as failed with a message of its own.
    if (run.status && base::Exists(addon)) {
      last.reset();
      break;
    }
    last = run.status ? base::Error(fmt::format(
                            "offline install reported success but {} still absent", addon))
                      : run.status.error();
    report(progress, fmt::format("[node-llama-cpp] offline restore attempt {}/{} failed: {}",
                                 attempt, kOfflineAttempts, last->Message()));
  }
  if (last) {
    return base::WrapErr("could not restore node-llama-cpp prebuilt binary from offline package",
                         *last);
  }
  ensureVcRuntimeBeside(addon, progress, paths);
  report(progress, "[node-llama-cpp] prebuilt binary restored from offline copy.");
  return {};
}

// Returns nothing, so copying the libraries never changes the outcome of the addon step. Only
// files not yet there are copied; a second run normally copies 0 and stays silent.
void ensureVcRuntimeBeside(std::string_view addonPath, const ProgressFunc& progress,
                           const Paths& paths) {
  if (paths.VcRuntimeDir.empty()) return;
  const int copied =
      base::CopyMissingFiles(paths.VcRuntimeDir, base::DirName(addonPath), lemonade::VCRuntimeDLLs);
  if (copied > 0) {
    report(progress,
           fmt::format("[node-llama-cpp] co-located {} VC++ runtime DLL(s) beside the prebuilt.",
                       copied));
  }
}

}  // namespace openclaw
