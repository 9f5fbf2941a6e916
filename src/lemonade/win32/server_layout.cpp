// The MSI's layout: the server and its tool in bin/, the server finding
// its own configuration and port.
#include <string>

#include "base/files.h"
#include "lemonade/paths.h"

namespace lemonade {

std::string_view ServerProgramName() { return "LemonadeServer"; }
std::string DefaultExePath() { return base::JoinPath({ServerDir(), "bin", "LemonadeServer.exe"}); }
std::string DefaultCLIPath() { return base::JoinPath({ServerDir(), "bin", "lemonade.exe"}); }

std::vector<std::string> ServerArguments(int) { return {}; }

std::string EarlierLayoutDir() { return ""; }

bool ServerUpdatesStaged() { return false; }

}  // namespace lemonade
