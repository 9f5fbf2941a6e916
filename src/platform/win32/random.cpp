/*
 * Fills a string with random bytes from the system's preferred generator, which is used without an
 * algorithm handle. A negative status comes back as an error, so callers get no partly filled
 * string.
 */
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

namespace platform {

base::Result<std::string> SecureRandomBytes(std::size_t count) {
  std::string out(count, '\0');
  const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                          static_cast<ULONG>(count),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return base::Failf("BCryptGenRandom: status {:#x}", static_cast<unsigned long>(status));
  return out;
}

}  // namespace platform
