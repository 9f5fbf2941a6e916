#include "platform/terminal.h"

namespace platform {

// A Linux program always has its parent's standard streams.
void AttachParentTerminal() {}

}  // namespace platform
