#include "lemonade/setup.h"
#include "setup/powershell.h"

namespace lemonade {

std::string_view SetupArtifact() { return "lemonade.msi"; }

std::shared_ptr<setup::Installer> NewSetupInstaller(SetupOptions options) {
  return setup::NewScriptInstaller(
      PowerShellInstaller{.Version = options.version, .CachePath = options.cachePath, .Host = options.releaseHost}
          .buildPSCommand());
}

}  // namespace lemonade
