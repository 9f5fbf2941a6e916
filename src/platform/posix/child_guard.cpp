#include "platform/posix/child_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform::posix {
namespace {

constexpr int kMaxGroups = 1024;

void pause50ms() {
  timespec t{0, 50 * 1000 * 1000};
  while (nanosleep(&t, &t) < 0 && errno == EINTR) {
  }
}

// The guard's whole life, in the forked copy of this process: only
// system calls (the copy has one thread, and locks other threads held at
// the fork stay held), no allocation.
[[noreturn]] void guard(int fd) {
  // Its own session: a closed terminal or a Ctrl+C that reaches the
  // program's group does not end the guard before it has done its job.
  setsid();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &ignore, nullptr);
  // Nothing of the program's stays open here (its listening sockets, the
  // instance lock, its log): only the guard's socket, as descriptor 3.
  if (fd != 3) {
    dup2(fd, 3);
    close(fd);
  }
  close_range(0, 2, 0);
  close_range(4, ~0U, 0);

  static pid_t groups[kMaxGroups];
  int count = 0;
  for (;;) {
    std::int32_t message = 0;
    const ssize_t got = recv(3, &message, sizeof message, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof message)) break;  // the program is gone
    if (message > 0) {
      if (count < kMaxGroups) groups[count++] = message;
    } else {
      for (int i = 0; i < count; ++i) {
        if (groups[i] == -message) {
          groups[i] = groups[--count];
          break;
        }
      }
    }
  }
  for (int i = 0; i < count; ++i) kill(-groups[i], SIGTERM);
  // A second for a clean end (a server flushing its state), then none.
  for (int waited = 0; waited < 20; ++waited) {
    bool any = false;
    for (int i = 0; i < count; ++i) any = any || kill(-groups[i], 0) == 0;
    if (!any) _exit(0);
    pause50ms();
  }
  for (int i = 0; i < count; ++i) kill(-groups[i], SIGKILL);
  _exit(0);
}

}  // namespace

ChildGuard& ChildGuard::Instance() {
  static ChildGuard instance;
  return instance;
}

void ChildGuard::Bind(pid_t pgid) { send(static_cast<int>(pgid)); }

void ChildGuard::Release(pid_t pgid) {
  std::lock_guard lock(mu_);
  if (socket_ < 0) return;
  const std::int32_t message = -static_cast<std::int32_t>(pgid);
  (void)!::send(socket_, &message, sizeof message, MSG_NOSIGNAL);
}

void ChildGuard::Start() {
  std::lock_guard lock(mu_);
  startLocked();
}

void ChildGuard::startLocked() {
  if (started_) return;
  started_ = true;
  int pair[2];
  // Messages keep their bounds; our end never reaches a child.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
  pair[0] = AboveStandardStreams(pair[0]);
  if (pair[0] < 0) {
    close(pair[1]);
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) guard(pair[1]);
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    return;
  }
  socket_ = pair[0];
}

void ChildGuard::send(int message) {
  std::lock_guard lock(mu_);
  startLocked();
  if (socket_ < 0) return;
  const std::int32_t value = message;
  (void)!::send(socket_, &value, sizeof value, MSG_NOSIGNAL);
}

int MovedAbove(int fd, int taken) {
  if (fd < 0 || fd > taken) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, taken + 1);
  close(fd);
  return moved;
}

int AboveStandardStreams(int fd) { return MovedAbove(fd, 2); }

void EndGroupOf(pid_t pid) {
  // A child that leads a session of its own was handed to the desktop:
  // what it started there is the user's.
  if (getsid(pid) == pid) {
    kill(pid, SIGKILL);
    return;
  }
  kill(-pid, SIGKILL);
}

std::optional<int> ReapChild(pid_t pid, bool block, bool* notOurs) {
  siginfo_t info{};
  // Looked at without reaping: until it is reaped, its id (and so its
  // group's) cannot be given to another process.
  int r = 0;
  while ((r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG))) < 0 &&
         errno == EINTR) {
  }
  if (r < 0 && notOurs != nullptr) *notOurs = errno == ECHILD;
  if (r < 0 || info.si_pid == 0) return std::nullopt;
  EndGroupOf(pid);  // what it left running in its group
  ChildGuard::Instance().Release(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace platform::posix
