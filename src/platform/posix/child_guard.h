// Binds the children of this process to its life, however it ends: a
// crash, kill -9 and the out-of-memory killer included. A small guard
// process, forked before the first bound child is spawned, holds one end of a socket
// pair whose other end only this process has; when this process is gone
// the guard reads the end of it, ends the process group of every child
// still bound (SIGTERM, then SIGKILL a second later) and exits. Each child
// leads a process group of its own, and what it starts stays in that
// group (the gateway's second Node.js, npm's scripts and node-gyp), so
// the whole tree ends with it. A child that ends while we run takes the
// rest of its group with it (ReapChild), and is released from the guard
// before its group id can be used again.
//
// Thread safety: every member may be called from any thread; mu_ guards
// the guard's socket and the started flag.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>

namespace platform::posix {

class ChildGuard {
 public:
  static ChildGuard& Instance();

  // Forks the guard unless it runs. Called before a child to be bound is
  // spawned: forking this (large) process takes a while, and a kill in
  // that while would leave the new child unbound.
  void Start();
  // From now on the process group `pgid` ends with this process. Best
  // effort: without a guard (fork failed) nothing is bound.
  void Bind(pid_t pgid);
  // The group has been ended or is about to be reaped: the guard forgets it.
  void Release(pid_t pgid);

 private:
  ChildGuard() = default;
  void send(int message);
  void startLocked();  // the caller holds mu_

  std::mutex mu_;
  int socket_ = -1;       // guarded by mu_; our end, close-on-exec
  bool started_ = false;  // guarded by mu_
};

// `fd` moved above the standard streams when it got one of their numbers
// (a program started with one of them closed), where whatever later puts
// a stream there (a held child, a library that reopens them) would close
// it. -1 stays -1.
int AboveStandardStreams(int fd);
// `fd` moved to a number above `taken` when it has one at or below it
// (close-on-exec, the old number closed); -1 stays -1.
int MovedAbove(int fd, int taken);

// Ends the child `pid` with what runs in its process group; a child that
// leads a session of its own (handed to the desktop) is ended alone.
void EndGroupOf(pid_t pid);

// Waits for the child `pid` to end (without blocking when `block` is
// false), ends what it left in its process group, releases it from the
// guard and reaps it. The wait status, or nullopt while it runs or when
// it is no child of ours (then `notOurs` is set, when given).
std::optional<int> ReapChild(pid_t pid, bool block, bool* notOurs = nullptr);

}  // namespace platform::posix
