// A cancellation scope with an optional deadline, handed down to work that
// may block (HTTP exchanges, child processes, polling). The side that owns
// it cancels; the workers poll Done(). Children see their parents'
// cancellation and the earliest deadline. Safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "base/cancel.h"
#include "base/error.h"

namespace base {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Never cancelled, no deadline.
  static std::shared_ptr<Context> Background();
  static std::shared_ptr<Context> WithCancel(std::shared_ptr<const Context> parent);
  static std::shared_ptr<Context> WithTimeout(std::shared_ptr<const Context> parent,
                                              Clock::duration timeout);

  void Cancel() { cancelled_ = true; }
  bool Done() const { return Err().has_value(); }
  // ErrCanceled or ErrDeadlineExceeded once done, nullopt before.
  std::optional<Error> Err() const;
  // The earliest deadline of this context and its parents.
  std::optional<Clock::time_point> Deadline() const;
  // Time left until the deadline (nullopt without one; never negative).
  std::optional<Clock::duration> Remaining() const;

 private:
  Context(std::shared_ptr<const Context> parent, std::optional<Clock::time_point> deadline)
      : parent_(std::move(parent)), deadline_(deadline) {}

  const std::shared_ptr<const Context> parent_;
  const std::optional<Clock::time_point> deadline_;
  std::atomic<bool> cancelled_{false};
};

using ContextPtr = std::shared_ptr<const Context>;

}  // namespace base
