// The npm prefix the agent is installed into is a small npm project of
// ours. This is the one place that says what it holds:
//  - package.json depends on the agent at exactly the pinned version, and
//    overrides the one dependency in the agent's tree that npm would fetch
//    from a git host ("libsignal", wanted as a GitHub repository by the
//    WhatsApp library) with the same project's release on the npm
//    registry, so an install needs nothing but the registry;
//  - .npmrc keeps npm from loosening the pin to a range when it records
//    the install.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace openclaw {

// The registry release that replaces the git dependency.
inline constexpr std::string_view kLibsignalRegistryVersion = "6.0.0";

// package.json for a prefix that pins the agent at `version`.
std::string prefixPackageJSON(std::string_view version);

// Writes package.json and .npmrc into `prefix` (created when missing).
base::Status preparePrefix(std::string_view prefix, std::string_view version);

}  // namespace openclaw
