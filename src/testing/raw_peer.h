// A raw TCP client for tests that play a misbehaving HTTP peer: it sends
// exactly the bytes it is given, as slowly as the test likes, and reads
// whatever comes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace testsupport {

class RawPeer {
 public:
  // Connects to 127.0.0.1:port; fails the test when it cannot.
  explicit RawPeer(int port);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // False once the server has closed or reset the connection.
  bool Send(std::string_view bytes);
  // Sends `total` bytes of filler in pieces; how many were taken before
  // the server closed the connection (or all of them).
  std::uint64_t SendFiller(std::uint64_t total);
  // What the server sends until it closes the connection or `limit` passes.
  std::string ReadUntilClosed(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Whether the server closed the connection within `limit`.
  bool ClosedWithin(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
