// The two fixed errors of abandoned work, shared by every layer that can be
// cancelled or time out (child processes, HTTP exchanges, downloads).
#pragma once

#include "base/error.h"

namespace base {

inline const Error ErrCanceled = Error::Fixed("context canceled");
inline const Error ErrDeadlineExceeded = Error::Fixed("context deadline exceeded");

}  // namespace base
