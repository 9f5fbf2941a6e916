#include "lemonade/setup.h"
#include "setup/powershell.h"
#include "setup/release_data.h"

namespace lemonade {

std::string SetupArtifact(std::string_view) { return "lemonade.msi"; }

std::shared_ptr<setup::Installer> NewSetupInstaller(SetupOptions options) {
  // A release of the program pins the MSI's digest, or its publisher, in
  // its release data; a build without either does not run the MSI.
  return setup::NewPinnedScriptInstaller(
      PowerShellInstaller{.Version = options.version, .CachePath = options.cachePath, .Host = options.releaseHost}
          .spec(),
      options.releaseData, SetupArtifact(options.version.empty() ? kServerVersion : options.version));
}

}  // namespace lemonade
