// The LLM server's backends: the table its tool prints, and making sure
// the backend of a recipe is installed. Also the copy of the VC++ runtime
// beside the server's llama.cpp binaries. Any thread may call; EnsureBackend
// reports progress on the calling thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "lemonade/cli.h"

namespace lemonade {

inline const base::Error ErrBackendNotFound = base::Error::Fixed("lemonade backend not found in catalog");
inline const base::Error ErrBackendUnsupported =
    base::Error::Fixed("lemonade backend unsupported on host");

struct BackendStatus {
  std::string Recipe;
  std::string Backend;
  std::string Status;  // "installed", "installable" or "unsupported"
  std::string Message;
  std::string Spec() const { return Recipe + ":" + Backend; }
  bool operator==(const BackendStatus&) const = default;
};

// The rows of the `backends` table (between the first two lines of
// dashes), a blank recipe repeating the previous row's.
std::vector<BackendStatus> ParseBackendsList(std::string_view text);

using ProgressFunc = std::function<void(std::string_view)>;

// Installs the backend of `recipe` unless already there; `progress` (may
// be empty) gets human-readable lines.
base::Status EnsureBackend(const base::Context& ctx, BackendCLI& cli, std::string_view recipe,
                           const ProgressFunc& progress);

// The VC++ runtime DLLs copied beside llama.cpp servers, in order.
inline constexpr std::string_view VCRuntimeDLLs[] = {"VCRUNTIME140.dll", "VCRUNTIME140_1.dll",
                                                     "MSVCP140.dll"};
// Copies the missing `dlls` from `sourceDir` into every backend folder of
// LlamaCppBinDir() that holds a llama-server executable; how many were
// copied.
base::Result<int> EnsureVCRuntimeBeside(std::string_view sourceDir,
                                        const std::vector<std::string>& dlls);

}  // namespace lemonade
