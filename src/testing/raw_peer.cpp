#include "testing/raw_peer.h"

#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "net/asio.h"

namespace testsupport {

using namespace std::chrono_literals;
namespace asio = net::asio;
using tcp = net::tcp;

struct RawPeer::Impl {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  bool closed = false;
  std::string received;  // what arrived while sending, as a client that reads as it sends
};

RawPeer::RawPeer(int port) : impl_(std::make_unique<Impl>()) {
  boost::system::error_code ec;
  impl_->socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  EXPECT_FALSE(ec) << "connect to " << port << ": " << ec.message();
  // Set after connecting, so the connect itself blocks until it succeeds or fails.
  impl_->socket.non_blocking(true, ec);
}

RawPeer::~RawPeer() {
  boost::system::error_code ignored;
  impl_->socket.close(ignored);
}

bool RawPeer::Send(std::string_view bytes) {
  // A server that stops reading without closing fails the send after a
  // while, instead of holding the test to its timeout.
  constexpr auto kStalled = 30s;
  auto progressed = std::chrono::steady_clock::now();
  while (!bytes.empty() && !impl_->closed) {
    boost::system::error_code ec;
    const std::size_t n = impl_->socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      if (std::chrono::steady_clock::now() - progressed > kStalled) {
        ADD_FAILURE() << "RawPeer::Send: the server took none of " << bytes.size() << " bytes for 30 s";
        return false;
      }
      std::this_thread::sleep_for(5ms);
      // An answer may have come (and the server closed) while we sent.
      char buf[4096];
      const std::size_t got = impl_->socket.read_some(asio::buffer(buf), ec);
      impl_->received.append(buf, got);
      if (ec && ec != asio::error::would_block && ec != asio::error::try_again) impl_->closed = true;
      continue;
    }
    if (ec) impl_->closed = true;
    if (n > 0) progressed = std::chrono::steady_clock::now();
    bytes.remove_prefix(n);
  }
  return !impl_->closed;
}

// Sends pieces of at most 65536 bytes: a total of 100000 goes as 65536 and 34464. A piece that
// fails part way is not counted, so the result can be below what the socket took.
std::uint64_t RawPeer::SendFiller(std::uint64_t total) {
  const std::string piece(64 * 1024, 'x');
  std::uint64_t sent = 0;
  while (sent < total) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - sent));
    if (!Send(std::string_view(piece).substr(0, n))) break;
    sent += n;
  }
  return sent;
}

std::string RawPeer::ReadUntilClosed(std::chrono::milliseconds limit) {
  std::string got = std::exchange(impl_->received, {});
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  // Reads go on after a failed send: the answer may still be queued.
  while (std::chrono::steady_clock::now() < until) {
    boost::system::error_code ec;
    const std::size_t n = impl_->socket.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    got.append(buf, n);
    if (ec) break;
  }
  return got;
}

// Reads and discards whatever arrives while waiting, so call it after ReadUntilClosed if the
// answer matters. The do-while makes one read even with a limit of 0.
bool RawPeer::ClosedWithin(std::chrono::milliseconds limit) {
  if (impl_->closed) return true;
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  do {
    boost::system::error_code ec;
    (void)impl_->socket.read_some(asio::buffer(buf), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      impl_->closed = true;
      return true;
    }
    if (ec) std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace testsupport
