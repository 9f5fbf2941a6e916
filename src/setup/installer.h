// What installs an outside program the stack needs (the LLM server, Git):
// one run that reports progress lines and returns everything it printed
// with its outcome. On Windows a generated PowerShell script runs the
// program's own installer; on Linux the program downloads, verifies and
// unpacks the release itself (fetch.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace setup {

using ProgressFunc = std::function<void(std::string_view)>;

struct RunOutput {
  std::string output;  // everything the run printed, in order
  base::Status status;
};

class Installer {
 public:
  virtual ~Installer() = default;
  // Blocks until the install ended; `progress` (may be empty) gets each
  // line as it is printed.
  virtual RunOutput Run(const ProgressFunc& progress) = 0;
};

}  // namespace setup
