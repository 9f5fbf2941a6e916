// The uninstaller's command line: three boolean switches, each written
// with one or two leading dashes and optionally "=" and a boolean value.
#pragma once

#include <string>
#include <vector>

namespace uninstaller {

struct Switches {
  bool silent = false;        // no prompts and no window
  bool withLemonade = false;  // forced removal of the server, models and Git
  bool withOllama = false;    // also the legacy Ollama folders
};

struct ParsedSwitches {
  enum class End { kRun, kHelp, kBad } end = End::kRun;
  Switches switches;
  std::string error;  // for kBad: what was wrong, before the usage
};

ParsedSwitches ParseSwitches(const std::vector<std::string>& args);

// The usage text, printed to standard error.
std::string Usage();

}  // namespace uninstaller
