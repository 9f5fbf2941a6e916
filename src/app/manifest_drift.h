// The start-up log of the bundled runtime's drift against its manifest.
#pragma once

#include <string_view>

#include "manifest/manifest.h"

namespace app {

// Loads the manifest and logs each warning as "manifest: WARN <code> —
// <message>"; a missing or broken manifest is logged once and skipped.
void logManifestDrift(std::string_view install_dir, manifest::Runner& runner);

}  // namespace app
