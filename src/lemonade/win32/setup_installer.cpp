#include "lemonade/setup.h"
#include "setup/powershell.h"
#include "setup/release_data.h"

namespace lemonade {

std::string_view SetupArtifact() { return "lemonade.msi"; }

std::shared_ptr<setup::Installer> NewSetupInstaller(SetupOptions options) {
  // A release of the program pins the MSI's digest in its release data;
  // a build without one still checks the signature.
  auto pinned = setup::PinnedSHA256(options.releaseData, SetupArtifact());
  return setup::NewScriptInstaller(PowerShellInstaller{.Version = options.version,
                                                       .CachePath = options.cachePath,
                                                       .Host = options.releaseHost,
                                                       .SHA256 = pinned.value_or("")}
                                       .spec());
}

}  // namespace lemonade
