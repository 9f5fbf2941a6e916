// Downloading and removing models with the server's command-line tool,
// with the tool's last lines in the failure text. Any thread may call.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "lemonade/cli.h"

namespace lemonade {

inline const base::Error ErrBadModelID = base::Error::Fixed("not a model id");

// A model id as the server names its models ("Qwen3-4B-GGUF",
// "user.Qwen3-0.6B", "org/Name-GGUF:Q4_K_M"): 1 to 200 letters, digits and
// ". _ - : /", starting with a letter or digit, so that it can never be
// read as an option or a path of its own. ErrBadModelID otherwise.
base::Status ValidateModelID(std::string_view id);

struct PullResult {
  bool Success = false;
  std::string Error;  // left out of the JSON when empty
  bool Canceled = false;  // left out of the JSON when false
};
nlohmann::ordered_json ToJSON(const PullResult& r);

// `pull -- <tag>`; each output line goes to `on_line` (may be empty).
// Both refuse an invalid id before running anything.
base::Status Pull(const base::Context& ctx, LineRunner& runner, std::string_view cliPath,
                  std::string_view tag, const LineFunc& on_line);
// `delete -- <tag>`.
base::Status Delete(const base::Context& ctx, LineRunner& runner, std::string_view cliPath,
                    std::string_view tag);

}  // namespace lemonade
