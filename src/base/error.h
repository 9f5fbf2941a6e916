// Errors as small values. An Error carries its full message, an optional
// wrapped cause and, for the few fixed errors callers branch on, an identity
// that survives wrapping. Errors are immutable and cheap to copy (one shared
// pointer), so they are safe to pass between threads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace base {

class Error {
 public:
  // A fresh error with the given message and no cause.
  explicit Error(std::string message);

  // A fixed error: callers compare against it with Is(). Define each one
  // once (an inline constant in its package header) and return copies.
  static Error Fixed(std::string message);

  // Wraps `cause` as "context: <cause message>", keeping it testable.
  static Error Wrap(std::string_view context, const Error& cause);
  // Wraps `cause` under a message that already contains its text, for the
  // few places where the cause does not sit at the end.
  static Error WrapWithMessage(std::string message, const Error& cause);

  const std::string& Message() const { return node_->message; }
  // The directly wrapped error, or nullptr.
  const Error* Cause() const;
  // True when `target` (a fixed error) is this error or sits anywhere in its
  // chain of causes.
  bool Is(const Error& target) const;

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> WrapErr(std::string_view context,
                                      const Error& cause) {
  return std::unexpected(Error::Wrap(context, cause));
}

// Error from an errno-style code, e.g. "open /x: No such file or directory".
Error ErrorFromErrno(std::string_view context, int errnum);

}  // namespace base

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  auto format(const base::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
