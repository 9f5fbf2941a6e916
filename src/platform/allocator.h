// How the process's memory allocator hands freed memory back.
#pragma once

namespace platform {

// Keeps freed memory in the process for the next request instead of
// returning it to the system after each one. A server that builds and
// drops tens of kilobytes per request otherwise pays, on every request, a
// system call that flushes the address translations of every core.
// Idempotent; call before serving.
void KeepFreedMemoryForReuse();

}  // namespace platform
