#include "platform/allocator.h"

#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <string>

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

void ReturnIdleMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  // Mapped files (the program, its libraries, fonts, locale data) stay
  // resident after their last use until memory runs short; asked now,
  // the kernel drops their clean pages at once. Written pages of those
  // mappings are not dropped, only written to swap where there is one,
  // so nothing is lost; a mapping gone meanwhile only fails its call.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // "start-end perms offset dev inode path"; a path that starts with
    // '/' is a file (not the heap, a stack or an anonymous mapping).
    const auto path = line.find(" /");
    if (path == std::string::npos) continue;
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash == std::string::npos || space == std::string::npos || dash > space) continue;
    const std::uintptr_t start = std::stoull(line.substr(0, dash), nullptr, 16);
    const std::uintptr_t end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
    (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
  }
}

}  // namespace platform
