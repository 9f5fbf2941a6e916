#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// A termination request becomes one byte in this pipe. A handler, rather
// than a blocked signal, because libraries (GTK, WebKit) start threads
// with their own signal masks: whichever thread the signal lands on, the
// handler only writes, and the waiting thread does the rest.
int g_pipe[2] = {-1, -1};  // set once before other threads start

void onSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void PrepareTerminationWait() {
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action{};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal or a logout: the same orderly end, the stack
  // stopped first.
  sigaction(SIGHUP, &action, nullptr);
}

void WaitForTermination() {
  char byte = 0;
  while (read(g_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

void RequestTermination() { onSignal(0); }

}  // namespace platform
