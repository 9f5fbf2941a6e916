#include "platform/system_package.h"

namespace platform {

// Windows programs come as the zip; no package manager owns them.
bool SystemPackageHolds(const std::string&) { return false; }
std::string SystemPackageCommand() { return ""; }

}  // namespace platform
