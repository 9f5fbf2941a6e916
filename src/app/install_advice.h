// The first line a person reads when the LLM server's install fails: what
// failed and what to do next, in plain words. The technical detail stays
// beside it (the page shows both, the install log keeps the detail).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace app {

// Advice for an install error from the release host `releaseHost` (a URL;
// "" is the default host); "" when the error is none that a person can act
// on by other means than reading it.
std::string ServerInstallAdvice(const base::Error& error, std::string_view releaseHost);

}  // namespace app
