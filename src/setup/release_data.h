// The program's own release data (<InstallDir>/release.json, written by
// the build): for each artifact the program downloads, its version and
// the SHA-256 it must have. Never taken from a download or a setting.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace setup {

inline constexpr std::string_view kReleaseDataFile = "release.json";

// What the release data says of `artifact`: its digest, or the publisher
// whose signature it must carry; either may be "" (an artifact without an
// entry has both empty). An error only when the release data itself is
// missing or damaged.
struct ArtifactPin {
  std::string sha256;
  std::string publisher;
  // The digest is the demo's stand-in release's (the build's own), good
  // only against a release host of this machine.
  bool standIn = false;
};
base::Result<ArtifactPin> ReadArtifactPin(const std::string& path, std::string_view artifact);

}  // namespace setup
