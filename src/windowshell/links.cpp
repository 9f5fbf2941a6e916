#include "base/strings.h"
#include "windowshell/windowshell.h"

namespace windowshell {

bool IsWebLink(std::string_view uri) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (uri.size() > scheme.size() && base::EqualFoldASCII(uri.substr(0, scheme.size()), scheme)) return true;
  }
  return false;
}

}  // namespace windowshell
