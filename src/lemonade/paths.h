// The LLM server's own locations: its executables under the user's local
// application data, its configuration and backend binaries under the
// user's profile. Read from the environment on every call.
#pragma once

#include <string>

namespace lemonade {

// <LOCALAPPDATA>/lemonade_server/bin/LemonadeServer(.exe)
std::string DefaultExePath();
// <LOCALAPPDATA>/lemonade_server/bin/lemonade(.exe)
std::string DefaultCLIPath();
// <USERPROFILE>/.cache/lemonade/config.json, "" without a profile folder.
std::string ConfigPath();
// <USERPROFILE>/.cache/lemonade/bin/llamacpp, "" without a profile folder.
std::string LlamaCppBinDir();

}  // namespace lemonade
