#include "lemonade/paths.h"

#include "base/files.h"
#include "platform/environment.h"

namespace lemonade {
namespace {

std::string serverBin(std::string_view stem) {
  return base::JoinPath({platform::LocalAppDataDir(), "lemonade_server", "bin",
                         platform::ExeName(stem)});
}

std::string underLemonadeCache(std::initializer_list<std::string_view> rest) {
  const std::string profile = platform::UserProfileDir();
  if (profile.empty()) return "";
  std::string path = base::JoinPath({profile, ".cache", "lemonade"});
  for (auto part : rest) path = base::JoinPath({path, part});
  return path;
}

}  // namespace

std::string DefaultExePath() { return serverBin("LemonadeServer"); }
std::string DefaultCLIPath() { return serverBin("lemonade"); }
std::string ConfigPath() { return underLemonadeCache({"config.json"}); }
std::string LlamaCppBinDir() { return underLemonadeCache({"bin", "llamacpp"}); }

}  // namespace lemonade
