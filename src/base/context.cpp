/*
 * Links cancellation scopes from child to parent and answers each question by walking that chain
 * upwards. Nothing is pushed down: Cancel sets one flag, and descendants notice it the next time
 * they ask. Each child holds its parent by shared_ptr, so the chain stays valid while a worker
 * uses it.
 */
#include "base/context.h"

#include <algorithm>

namespace base {

std::shared_ptr<Context> Context::Background() {
  return std::shared_ptr<Context>(new Context(nullptr, std::nullopt));
}

std::shared_ptr<Context> Context::WithCancel(std::shared_ptr<const Context> parent) {
  return std::shared_ptr<Context>(new Context(std::move(parent), std::nullopt));
}

std::shared_ptr<Context> Context::WithTimeout(std::shared_ptr<const Context> parent,
                                              Clock::duration timeout) {
  return std::shared_ptr<Context>(new Context(std::move(parent), Clock::now() + timeout));
}

std::optional<Error> Context::Err() const {
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    // Flags are checked before the deadline, so a cancelled scope that has also expired reports
    // ErrCanceled.
    if (c->cancelled_) return ErrCanceled;
  }
  if (auto d = Deadline(); d && Clock::now() >= *d) return ErrDeadlineExceeded;
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    // A child can only shorten the time: 1 h under a parent with 10 ms left ends with the parent.
    if (c->deadline_ && (!earliest || *c->deadline_ < *earliest)) earliest = c->deadline_;
  }
  return earliest;
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  const auto d = Deadline();
  if (!d) return std::nullopt;
  return std::max(Clock::duration::zero(), *d - Clock::now());
}

}  // namespace base
