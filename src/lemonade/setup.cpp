/*
 * Builds the release URLs and the settings for the Windows install script; empty host and version
 * fall back to the pinned defaults.
 */
#include "lemonade/setup.h"

#include "base/strings.h"
#include "setup/powershell.h"

namespace lemonade {

std::string ReleaseURL(std::string_view host, std::string_view version, std::string_view artifact) {
  // Trailing slashes are cut because the path below begins with one.
  const std::string h(base::TrimRight(host.empty() ? kDefaultReleaseHost : host, '/'));
  return h + "/lemonade-sdk/lemonade/releases/download/" + std::string(version.empty() ? kServerVersion : version) +
         "/" + std::string(artifact);
}

std::string SetupURL(std::string_view host, std::string_view version) {
  // The default is filled in here as well because the artifact's name can contain the version.
  return ReleaseURL(host, version, SetupArtifact(version.empty() ? kServerVersion : version));
}

std::string PowerShellInstaller::buildPSCommand() const { return setup::BuildInstallerScript(spec()); }

setup::ScriptSpec PowerShellInstaller::spec() const {
  return {
      .label = "Lemonade",
      .url = ReleaseURL(Host, Version, "lemonade.msi"),
      .cachePath = CachePath,
      .tempPrefix = "LemonadeSetup-",
      .tempSuffix = ".msi",
      .msi = true,
      .installerArgs = {"/qn", "/norestart"},
      .exitLabel = "Installer exit: ",
      .restartCodesSucceed = true,
      .sha256 = SHA256,
  };
}

}  // namespace lemonade
