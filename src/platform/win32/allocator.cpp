#include "platform/allocator.h"

#include <windows.h>

namespace platform {

// The Windows heap keeps freed blocks for reuse on its own.
void KeepFreedMemoryForReuse() {}

void ReturnIdleMemory() {
  (void)HeapCompact(GetProcessHeap(), 0);
  // (SIZE_T)-1 for both bounds takes every page it can out of the working
  // set; they come back from the page file or the image when next used.
  (void)SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
}

}  // namespace platform
