// Runs one asynchronous socket operation to its end on a private
// io_context, while honouring a deadline and a cancellation check that are
// polled every few milliseconds. This is how the blocking calls of our
// server and client stay interruptible. Internal to the net module.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "net/asio.h"

namespace net::detail {

using Clock = std::chrono::steady_clock;

enum class WaitEnd { kCompleted, kDeadline, kCancelled };

struct WaitOptions {
  std::optional<Clock::time_point> deadline;
  std::function<bool()> cancelled;
};

// `start(done)` begins one operation whose completion calls done(ec, n).
// On deadline or cancellation the socket is closed, the operation's
// handler is run to completion, and the reason is reported.
template <typename Socket, typename Start>
std::pair<WaitEnd, std::pair<boost::system::error_code, std::size_t>> RunOp(
    boost::asio::io_context& ioc, Socket& socket, Start&& start,
    const WaitOptions& opts) {
  bool finished = false;
  boost::system::error_code result;
  std::size_t bytes = 0;
  ioc.restart();
  start([&](boost::system::error_code ec, std::size_t n) {
    finished = true;
    result = ec;
    bytes = n;
  });
  WaitEnd end = WaitEnd::kCompleted;
  while (!finished) {
    ioc.run_one_for(std::chrono::milliseconds(20));
    if (finished) break;
    if (opts.cancelled && opts.cancelled()) {
      end = WaitEnd::kCancelled;
    } else if (opts.deadline && Clock::now() >= *opts.deadline) {
      end = WaitEnd::kDeadline;
    } else {
      continue;
    }
    boost::system::error_code ignored;
    socket.close(ignored);
    while (!finished) ioc.run_one();
  }
  return {end, {result, bytes}};
}

}  // namespace net::detail
