/*
 * Holds one process-wide key behind a mutex and hands out copies of it, as a request header or an
 * environment entry. The lock is taken only in UseAPIKey and APIKey, which the other functions go
 * through.
 */
#include "lemonade/api_key.h"

#include <mutex>

#include "platform/environment.h"
#include "platform/random.h"

namespace lemonade {
namespace {

std::mutex keyMu;
std::string& key() {
  static std::string k;  // guarded by keyMu
  return k;
}

}  // namespace

base::Status UseFreshAPIKey() {
  auto fresh = platform::SecureRandomHex(24);
  // On failure the key set before stays in force.
  if (!fresh) return base::WrapErr("server key", fresh.error());
  UseAPIKey(std::move(*fresh));
  return {};
}

void UseAPIKey(std::string k) {
  std::lock_guard lock(keyMu);
  key() = std::move(k);
}

std::string APIKey() {
  std::lock_guard lock(keyMu);
  return key();
}

void AddAPIKey(net::Headers& headers) {
  if (const std::string k = APIKey(); !k.empty()) net::SetHeader(headers, "Authorization", "Bearer " + k);
}

std::vector<std::string> ServerEnvironment() {
  const std::string prefix = std::string(kAPIKeyVariable) + "=";
  std::vector<std::string> env = platform::Environment();
  // Inherited entries go first, so that an empty key leaves none behind.
  std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
  if (const std::string k = APIKey(); !k.empty()) env.push_back(prefix + k);
  return env;
}

}  // namespace lemonade
