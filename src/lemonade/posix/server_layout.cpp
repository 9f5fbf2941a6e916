// The upstream's portable Linux release: lemond and its tool at the top of
// the server's folder, started with the folder it keeps config.json in.
#include <string>

#include "base/files.h"
#include "lemonade/paths.h"

namespace lemonade {

std::string_view ServerProgramName() { return "lemond"; }
std::string DefaultExePath() { return base::JoinPath({ServerDir(), "lemond"}); }
std::string DefaultCLIPath() { return base::JoinPath({ServerDir(), "lemonade"}); }

std::vector<std::string> ServerArguments(int port) {
  return {CacheDir(), "--port", std::to_string(port)};
}

std::string EarlierLayoutDir() { return base::JoinPath({ServerDir(), "bin"}); }

bool ServerUpdatesStaged() { return true; }

}  // namespace lemonade
