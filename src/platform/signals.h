// Waiting for the user or the session to ask the process to end.
#pragma once

namespace platform {

// Blocks until the process is asked to terminate (SIGINT, SIGTERM or
// SIGHUP; on
// Windows a console close or Ctrl+C). Call PrepareTerminationWait first,
// on the main thread before any other thread starts.
void PrepareTerminationWait();
void WaitForTermination();
// Ends a WaitForTermination in progress or to come, as a termination
// request would.
void RequestTermination();

}  // namespace platform
