// Unpredictable bytes from the operating system, for secrets such as
// access tokens. Thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace platform {

// `count` bytes from the system's cryptographic random source.
base::Result<std::string> SecureRandomBytes(std::size_t count);
// `count` such bytes as lower-case hex (2 × count characters).
base::Result<std::string> SecureRandomHex(std::size_t count);

}  // namespace platform
