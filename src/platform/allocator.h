// How the process's memory allocator hands freed memory back.
#pragma once

namespace platform {

// Keeps freed memory in the process for the next request instead of
// returning it to the system after each one. A server that builds and
// drops tens of kilobytes per request otherwise pays, on every request, a
// system call that flushes the address translations of every core.
// Idempotent; call before serving.
void KeepFreedMemoryForReuse();

// Hands back to the system what the process holds but does not use while
// it waits: the allocator's free memory, and the pages of the program and
// libraries it has mapped, which come back from disk when next used. For a
// process about to sit idle for long (the window let go in the tray).
void ReturnIdleMemory();

}  // namespace platform
