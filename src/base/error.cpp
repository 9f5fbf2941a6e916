/*
 * Builds errors as shared immutable nodes whose identity is the node's address, not its text.
 * Wrapping creates a new node holding a copy of the cause; that copy shares the cause's node,
 * which is why Is() still finds it through several layers.
 */
#include "base/error.h"

#include <cstring>

namespace base {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr})) {}

// Each call creates a new node, so two fixed errors with equal text do not match each other.
Error Error::Fixed(std::string message) { return Error(std::move(message)); }

Error Error::Wrap(std::string_view context, const Error& cause) {
  return WrapWithMessage(fmt::format("{}: {}", context, cause.Message()),
                         cause);
}

Error Error::WrapWithMessage(std::string message, const Error& cause) {
  return Error(std::make_shared<const Node>(
      Node{std::move(message), std::make_shared<const Error>(cause)}));
}

const Error* Error::Cause() const { return node_->cause.get(); }

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

Error ErrorFromErrno(std::string_view context, int errnum) {
  return Error(fmt::format("{}: {}", context, std::strerror(errnum)));
}

}  // namespace base
