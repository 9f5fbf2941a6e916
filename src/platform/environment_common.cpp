/*
 * Platform-independent helpers; GetEnvOr makes an unset variable look like an empty one.
 */
#include "platform/environment.h"

namespace platform {

std::string ExeName(std::string_view stem) {
  return std::string(stem) + std::string(kExeSuffix);
}

std::string GetEnvOr(std::string_view name) {
  return GetEnv(name).value_or("");
}

}  // namespace platform
