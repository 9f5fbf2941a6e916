/*
 * Turns the bytes of SecureRandomBytes into hex, two digits each (10 becomes 0a), and passes its
 * error on.
 */
#include "platform/random.h"

#include <fmt/format.h>

namespace platform {

base::Result<std::string> SecureRandomHex(std::size_t count) {
  auto bytes = SecureRandomBytes(count);
  if (!bytes) return std::unexpected(bytes.error());
  std::string hex;
  hex.reserve(2 * count);
  for (unsigned char c : *bytes) hex += fmt::format("{:02x}", c);
  return hex;
}

}  // namespace platform
