#include "gitdetect/gitdetect.h"

#include <fmt/format.h>

#include <cctype>
#include "lemonade/setup.h"
#include "platform/process.h"
#include "setup/powershell.h"

namespace gitdetect {

bool LooksLikeGit(int exitCode, std::string_view output) {
  if (exitCode != 0) return false;
  std::string text(output);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.starts_with("git version");
}

bool Detect() {
  auto ran = platform::RunCommand({.exe = "git", .args = {"--version"}, .hidden = true});
  return ran && LooksLikeGit(ran->exit_code, ran->output);
}

std::string SetupURL(std::string_view host, std::string_view version) {
  std::string h(host.empty() ? lemonade::kDefaultReleaseHost : host);
  while (h.ends_with('/')) h.pop_back();
  const std::string v(version.empty() ? kGitVersion : version);
  return fmt::format("{}/git-for-windows/git/releases/download/v{}.windows.1/Git-{}-64-bit.exe", h, v, v);
}

std::string PowerShellInstaller::buildPSCommand() const {
  return setup::BuildInstallerScript({
      .label = "Git",
      .url = SetupURL(Host, Version),
      .cachePath = CachePath,
      .tempPrefix = "GitSetup-",
      .tempSuffix = ".exe",
      .msi = false,
      .installerArgs = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/NOCANCEL", "/SP-", "/CURRENTUSER"},
      .exitLabel = "Git installer exit: ",
      .restartCodesSucceed = false,
  });
}

}  // namespace gitdetect
