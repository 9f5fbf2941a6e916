/*
 * Builds the server's folder and the cache paths from environment values. Both cache file paths go
 * through CacheDir(), so its empty result reaches their callers too.
 */
#include "lemonade/paths.h"

#include "base/files.h"
#include "platform/environment.h"

namespace lemonade {
namespace {

std::string underLemonadeCache(std::initializer_list<std::string_view> rest) {
  std::string path = CacheDir();
  // Joining onto "" would give a relative path such as bin/llamacpp, so an empty cache folder ends
  // the work here.
  if (path.empty()) return "";
  for (auto part : rest) path = base::JoinPath({path, part});
  return path;
}

}  // namespace

std::string ServerDir() { return base::JoinPath({platform::LocalAppDataDir(), "lemonade_server"}); }

std::string CacheDir() {
  const std::string profile = platform::UserProfileDir();
  if (profile.empty()) return "";
  return base::JoinPath({profile, ".cache", "lemonade"});
}

std::string ConfigPath() { return underLemonadeCache({"config.json"}); }
std::string LlamaCppBinDir() { return underLemonadeCache({"bin", "llamacpp"}); }

}  // namespace lemonade
