#include "lemonade/api_key.h"

#include "platform/environment.h"
#include "platform/random.h"

namespace lemonade {

base::Status UseFreshAPIKey() {
  auto key = platform::SecureRandomHex(24);
  if (!key) return base::WrapErr("server key", key.error());
  platform::SetEnv(kAPIKeyVariable, *key);
  return {};
}

std::string APIKey() { return platform::GetEnv(kAPIKeyVariable).value_or(""); }

void AddAPIKey(net::Headers& headers) {
  if (const std::string key = APIKey(); !key.empty()) net::SetHeader(headers, "Authorization", "Bearer " + key);
}

}  // namespace lemonade
