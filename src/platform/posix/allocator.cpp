#include "platform/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
  // glibc trims a heap once 128 KB at its top are free and maps blocks
  // over 128 KB on their own; a chat request's body and document pass
  // both marks. Blocks up to 4 MB come from the heap, and up to 32 MB of
  // free top stays.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
}

}  // namespace platform
