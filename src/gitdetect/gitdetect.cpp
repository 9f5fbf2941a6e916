/*
 * Detects git by running it and judging the result, and describes the Windows installer as a
 * script spec. Version and host fall back to their defaults when empty, and the download address
 * and file name are built from the same version.
 */
#include "gitdetect/gitdetect.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "lemonade/setup.h"
#include "platform/process.h"
#include "setup/powershell.h"

namespace gitdetect {

bool LooksLikeGit(int exitCode, std::string_view output) {
  if (exitCode != 0) return false;
  return base::ToLowerASCII(base::TrimSpace(output)).starts_with("git version");
}

bool Detect() {
  auto ran = platform::RunCommand({.exe = "git", .args = {"--version"}, .hidden = true});
  // A run that yields no result gives false before its exit code is read.
  return ran && LooksLikeGit(ran->exit_code, ran->output);
}

std::string SetupArtifact(std::string_view version) {
  return fmt::format("Git-{}-64-bit.exe", version.empty() ? kGitVersion : version);
}

std::string SetupURL(std::string_view host, std::string_view version) {
  // Trailing slashes are dropped so that the path joins with exactly one.
  const std::string_view h = base::TrimRight(host.empty() ? lemonade::kDefaultReleaseHost : host, '/');
  // Resolved once for both uses: 2.46.0 gives the tag v2.46.0.windows.1 and the file
  // Git-2.46.0-64-bit.exe.
  const std::string v(version.empty() ? kGitVersion : version);
  return fmt::format("{}/git-for-windows/git/releases/download/v{}.windows.1/{}", h, v, SetupArtifact(v));
}

std::string PowerShellInstaller::buildPSCommand() const { return setup::BuildInstallerScript(spec()); }

setup::ScriptSpec PowerShellInstaller::spec() const {
  return {
      .label = "Git",
      .url = SetupURL(Host, Version),
      .cachePath = CachePath,
      .tempPrefix = "GitSetup-",
      .tempSuffix = ".exe",
      .msi = false,
      .installerArgs = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/NOCANCEL", "/SP-", "/CURRENTUSER"},
      .exitLabel = "Git installer exit: ",
      .restartCodesSucceed = false,
      .sha256 = SHA256,
  };
}

}  // namespace gitdetect
