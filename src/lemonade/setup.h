// Installing the LLM server itself: the pinned release from the release
// host, into the folders DefaultExePath() expects. Windows: the official
// MSI through a generated PowerShell script (signature-checked). Linux:
// the release archive, downloaded by the program, checked against the
// SHA-256 pinned in the program's release data, then unpacked.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "setup/installer.h"
#include "setup/powershell.h"

namespace lemonade {

inline constexpr std::string_view kServerVersion = "v10.6.0";
inline constexpr std::string_view kDefaultReleaseHost = "https://github.com";

// The release file of this system for `version` ("v10.6.0"):
// "lemonade.msi" on Windows, the portable release
// "lemonade-embeddable-10.6.0-ubuntu-x64.tar.gz" on Linux.
std::string SetupArtifact(std::string_view version = kServerVersion);

// A build of the program whose release data pins no digest for the
// server's release (or only the demo's stand-in, for a host elsewhere).
inline const base::Error ErrNoPin = base::Error::Fixed("no checksum for the LLM server's release");

// <host>/lemonade-sdk/lemonade/releases/download/<version>/<artifact>
std::string ReleaseURL(std::string_view host, std::string_view version, std::string_view artifact);
// The URL of this system's artifact.
std::string SetupURL(std::string_view host, std::string_view version);

// The Windows script (for the MSI, on any system), as a value for its
// builder.
struct PowerShellInstaller {
  std::string Version;    // "" means kServerVersion
  std::string CachePath;  // "" means a temporary file
  std::string Host;       // "" means kDefaultReleaseHost
  std::string SHA256;     // the MSI's pinned digest; "" when none is pinned
  setup::ScriptSpec spec() const;
  std::string buildPSCommand() const;
};

struct SetupOptions {
  std::string version;      // "" means kServerVersion
  std::string cachePath;    // LemonadeSetupCachePath; Linux keeps the archive's own suffix
  std::string releaseHost;  // "" means kDefaultReleaseHost
  std::string releaseData;  // <InstallDir>/release.json (Linux: the pinned digests)
  // Linux: where the release is unpacked; "" means ServerDir(). An update
  // unpacks beside the server in use and checks it there.
  std::string serverDir;
  // Asked while the download runs (Linux); true ends it (a quit).
  std::function<bool()> cancelled;
};

std::shared_ptr<setup::Installer> NewSetupInstaller(SetupOptions options);

}  // namespace lemonade
