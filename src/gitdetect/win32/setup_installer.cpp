/*
 * Pairs the install script with the release data under the same version's installer file name.
 */
#include "gitdetect/gitdetect.h"
#include "setup/powershell.h"

namespace gitdetect {

std::shared_ptr<setup::Installer> NewSetupInstaller(PowerShellInstaller options) {
  return setup::NewPinnedScriptInstaller(options.spec(), options.ReleaseData, SetupArtifact(options.Version));
}

}  // namespace gitdetect
