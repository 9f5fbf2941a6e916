// Whether a file a person names as the extra CA of a private network holds
// what the client can trust: one or more PEM certificates. Checked where
// the file is chosen or typed, so that a wrong file is refused at once and
// in words rather than at the first HTTPS connection. Safe for concurrent
// use.
#pragma once

#include <string>

#include "base/error.h"

namespace net {

// OK when `path` holds at least one PEM certificate and nothing that
// claims to be one but is not; otherwise why not ("the CA file X cannot
// be found", "X is not a PEM certificate: …").
base::Status CheckCAFile(const std::string& path);

}  // namespace net
