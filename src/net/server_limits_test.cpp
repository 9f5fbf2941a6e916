// What a hostile or stalled peer can take of the server: bodies over the
// limit, and requests the screen refuses, are answered before they are
// read, a header, chunk line or trailer without end loses its connection,
// stalled reads and writes lose theirs, the connection count is capped,
// and stopping the server does not wait for any of them.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/server.h"
#include "testing/raw_peer.h"
#include "testing/support.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using testsupport::RawPeer;

constexpr std::uint64_t k100MB = 100ull << 20;

TEST(ServerLimits, BodiesOverTheLimitAreRefusedBeforeTheyAreRead) {
  std::atomic<int> handled{0};
  auto server = Server::Listen("127.0.0.1", 0, [&](Request& r, ResponseWriter& w) {
    ++handled;
    (void)w.Write(std::to_string(r.body.size()));
  }, {.max_body_bytes = 1 << 20});
  ASSERT_TRUE(server);
  const struct {
    const char* name;
    std::string head;
    bool chunked;
  } cases[] = {
      {"declared", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 104857600\r\n\r\n", false},
      {"chunked", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer((*server)->Port());
    ASSERT_TRUE(peer.Send(c.head));
    std::uint64_t sent = 0;
    if (c.chunked) {
      const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
      while (sent < k100MB && peer.Send(chunk)) sent += 0x10000;
    } else {
      sent = peer.SendFiller(k100MB);
    }
    // The server stopped taking the body long before its end.
    EXPECT_LT(sent, 32ull << 20);
    EXPECT_THAT(peer.ReadUntilClosed(), StartsWith("HTTP/1.1 413"));
  }
  EXPECT_EQ(handled, 0);

  // A body within the limit still arrives whole.
  RawPeer ok((*server)->Port());
  ASSERT_TRUE(ok.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(ok.SendFiller(1 << 20), 1u << 20);
  const std::string answer = ok.ReadUntilClosed();
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(answer, HasSubstr("\r\n1048576\r\n"));
}

// A chunk's size line or a trailer that never ends: the connection's
// buffer is capped, so the server ends the connection after about a
// megabyte instead of holding what comes until the body's deadline.
TEST(ServerLimits, EndlessChunkExtensionsAndTrailersEndTheConnection) {
  std::atomic<int> handled{0};
  auto server = Server::Listen("127.0.0.1", 0, [&](Request&, ResponseWriter&) { ++handled; });
  ASSERT_TRUE(server);
  const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string opening;  // then filler without a line end
  } cases[] = {
      {"chunk extension", head + "1;ext="},
      {"trailer", head + "1\r\nx\r\n0\r\nX-Trailer: "},
      {"header", "GET / HTTP/1.1\r\nHost: h\r\nX-Long: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer((*server)->Port());
    ASSERT_TRUE(peer.Send(c.opening));
    const std::uint64_t sent = peer.SendFiller(k100MB);
    // Of the 100 MB, the server's buffer took about one; the rest of what
    // went out sat in the two sockets' kernel buffers when it closed.
    EXPECT_LT(sent, 16ull << 20);
    EXPECT_TRUE(peer.ClosedWithin(5s));
  }
  EXPECT_EQ(handled, 0);
}

// The screen sees a request on its header: what it refuses is answered at
// once, and the handler never runs nor is the body held.
TEST(ServerLimits, TheScreenRefusesOnTheHeaderBeforeTheBody) {
  std::atomic<int> handled{0};
  std::atomic<int> screened{0};
  auto server = Server::Listen(
      "127.0.0.1", 0, [&](Request& r, ResponseWriter& w) {
        ++handled;
        (void)w.Write(std::to_string(r.body.size()));
      },
      {.max_body_bytes = k100MB, .screen = [&](const Request& r) -> std::optional<Refusal> {
         ++screened;
         EXPECT_TRUE(r.body.empty());
         if (r.Path() == "/refused") return Refusal{415, "not this\n"};
         return std::nullopt;
       }});
  ASSERT_TRUE(server);
  RawPeer refused((*server)->Port());
  ASSERT_TRUE(refused.Send("POST /refused HTTP/1.1\r\nHost: h\r\nContent-Length: 104857600\r\n\r\n"));
  EXPECT_LT(refused.SendFiller(k100MB), 32ull << 20);
  const std::string answer = refused.ReadUntilClosed();
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 415"));
  EXPECT_THAT(answer, HasSubstr("\r\n\r\nnot this\n"));
  EXPECT_EQ(handled, 0);

  RawPeer passed((*server)->Port());
  ASSERT_TRUE(passed.Send("POST /ok HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc"));
  EXPECT_THAT(passed.ReadUntilClosed(), HasSubstr("\r\n3\r\n"));
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(screened, 2);
}

TEST(ServerLimits, StalledPeersLoseTheirConnectionAndNeverHoldUpStopping) {
  std::atomic<bool> writeFailed{false};
  auto server = Server::Listen("127.0.0.1", 0, [&](Request& r, ResponseWriter& w) {
    if (r.Path() != "/flood") return;
    // A reader that never reads: the writes fill the socket, then wait.
    const std::string piece(1 << 16, 'y');
    while (w.Write(piece)) {}
    writeFailed = true;
  }, {.header_timeout = 300ms, .body_timeout = 300ms, .write_timeout = 300ms});
  ASSERT_TRUE(server);
  const int port = (*server)->Port();

  RawPeer halfHeader(port);
  ASSERT_TRUE(halfHeader.Send("GET / HTTP/1.1\r\nHo"));
  RawPeer halfBody(port);
  ASSERT_TRUE(halfBody.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab"));
  RawPeer neverReads(port);
  ASSERT_TRUE(neverReads.Send("GET /flood HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_TRUE(halfHeader.ClosedWithin(3s));
  EXPECT_TRUE(halfBody.ClosedWithin(3s));
#ifndef _WIN32
  // (Wine's loopback takes every write without ever blocking.)
  EXPECT_TRUE(testsupport::Eventually([&] { return writeFailed.load(); }, 5s));
#endif

  // With the default deadlines, stopping ends the stalled peers at once.
#ifdef _WIN32
  // Under Wine a stop with these three stalled peers still waits out its
  // grace; why is not known yet, so the stop's timing is checked on Linux.
  GTEST_SKIP() << "the stop's timing with stalled peers is checked on Linux";
#endif
  auto patient = Server::Listen("127.0.0.1", 0, [](Request& r, ResponseWriter& w) {
    const std::string piece(1 << 16, 'y');
    while (!r.caller_gone() && w.Write(piece)) {}
  });
  ASSERT_TRUE(patient);
  std::vector<std::unique_ptr<RawPeer>> stalled;
  for (const char* bytes : {"GET / HTTP/1.1\r\nHo", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab",
                            "GET / HTTP/1.1\r\nHost: h\r\n\r\n"}) {
    stalled.push_back(std::make_unique<RawPeer>((*patient)->Port()));
    ASSERT_TRUE(stalled.back()->Send(bytes));
  }
  std::this_thread::sleep_for(200ms);  // the flood has filled the socket
  const auto from = Clock::now();
  EXPECT_TRUE((*patient)->Shutdown(3s));
  EXPECT_LT(Clock::now() - from, 2s);
}

TEST(ServerLimits, ConnectionsOverTheCapAreAnswered503) {
  auto server = Server::Listen("127.0.0.1", 0, [](Request&, ResponseWriter& w) { (void)w.Write("ok"); },
                               {.max_connections = 2});
  ASSERT_TRUE(server);
  RawPeer first((*server)->Port());
  RawPeer second((*server)->Port());
  ASSERT_TRUE(first.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(second.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::this_thread::sleep_for(100ms);  // both are being served
  RawPeer third((*server)->Port());
  EXPECT_THAT(third.ReadUntilClosed(), StartsWith("HTTP/1.1 503"));
}

}  // namespace
}  // namespace net
