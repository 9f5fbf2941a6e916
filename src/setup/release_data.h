// The program's own release data (<InstallDir>/release.json, written by
// the build): the versions of the LLM server and of the agent this
// release installs, and for each artifact the program downloads, its
// version and the SHA-256 it must have. Never taken from a download or a
// setting.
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

// A release data file that does not name the version of a part it
// installs; the message says which part and where the version goes.
inline const base::Error ErrNoVersion = base::Error::Fixed("the release data names no version");

// What the release installs: "versions": {"lemonade": "v10.6.0",
// "openclaw": "2026.3.11"}.
struct ReleaseVersions {
  std::string server;  // the LLM server's release tag
  std::string agent;   // the agent's npm version
};
// The release's versions; ErrNoVersion (wrapped with the part and the
// file) when one is missing or not a plain version, the file's error
// when it is missing or damaged.
base::Result<ReleaseVersions> ReadReleaseVersions(const std::string& path);

}  // namespace setup
