#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

namespace platform {
namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void PrepareTerminationWait() {
  // Blocked before other threads start, so they inherit the mask and the
  // signals wait for sigwait instead of killing the process.
  const sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForTermination() {
  const sigset_t set = terminationSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
}

void RequestTermination() { kill(getpid(), SIGTERM); }

}  // namespace platform
