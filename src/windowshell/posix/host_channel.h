// One end of the socket between the program and the window's own process:
// JSON objects, one per line, each way. Any thread may send (whole lines,
// under writeMu_); one thread reads.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace windowshell::posix {

class HostChannel {
 public:
  // Takes `fd`, a connected stream socket, and closes it when destroyed.
  explicit HostChannel(int fd) : fd_(fd) {}
  HostChannel(const HostChannel&) = delete;
  HostChannel& operator=(const HostChannel&) = delete;
  ~HostChannel();

  // Sends one message; the error when the other end has gone.
  base::Status Send(const nlohmann::json& message);
  // The next message, blocking; nullopt once the other end has closed (or
  // Close was called). What is no JSON object is skipped. One reader.
  std::optional<nlohmann::json> Receive();
  // Ends both directions: a Receive waiting returns, the other end reads
  // the end. The descriptor stays until destruction.
  void Close();

 private:
  const int fd_;
  std::mutex writeMu_;   // one message written whole at a time
  std::string pending_;  // the reader's: bytes after the last line read
};

}  // namespace windowshell::posix
