/*
 * Fills a string of the requested size from the kernel's getrandom, looping because one call may
 * deliver fewer bytes than asked or be interrupted by a signal.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace platform {

base::Result<std::string> SecureRandomBytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t n = getrandom(out.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Failf("getrandom: {}", std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace platform
