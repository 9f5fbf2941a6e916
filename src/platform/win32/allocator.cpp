#include "platform/allocator.h"

namespace platform {

// The Windows heap keeps freed blocks for reuse on its own.
void KeepFreedMemoryForReuse() {}

}  // namespace platform
