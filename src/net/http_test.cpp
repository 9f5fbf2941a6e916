/*
 * Drives the server and the client against each other over loopback, with handlers that capture
 * the test's own promises and flags. Those objects are declared before the server, so they outlive
 * it: its destructor joins the connection threads that may still use them. Promises and flags fix
 * the order of events between the handler and the test wherever a result depends on it.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/cancel.h"
#include "net/client.h"
#include "net/server.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string url(const Server& s, std::string_view target) {
  return fmt::format("http://127.0.0.1:{}{}", s.Port(), target);
}

TEST(HttpTest, RoundTripKeepsMethodTargetHeadersAndBody) {
  auto server = Server::Listen("127.0.0.1", 0, [](Request& req, ResponseWriter& w) {
    w.Header().push_back({"X-Method", req.method});
    w.Header().push_back({"X-Path", std::string(req.Path())});
    w.Header().push_back({"X-Query", std::string(req.RawQuery())});
    w.Header().push_back({"X-Echo", FindHeader(req.headers, "x-in").value_or("")});
    // A declared length makes the server send the body as is instead of chunked, so the client can
    // check the header below.
    w.Header().push_back({"Content-Length", std::to_string(req.body.size())});
    w.WriteHeader(201);
    (void)w.Write(req.body);
  });
  ASSERT_TRUE(server) << server.error().Message();
  const std::string body(5000, 'b');  // large enough for clients that expect 100-continue
  auto resp = Fetch({.method = "POST",
                     .url = url(**server, "/api/v1/x?a=1&b=%20"),
                     .headers = {{"X-In", "v1"}, {"Expect", "100-continue"}},
                     .body = body});
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(FindHeader(resp->headers, "x-method"), "POST");
  EXPECT_EQ(FindHeader(resp->headers, "x-path"), "/api/v1/x");
  EXPECT_EQ(FindHeader(resp->headers, "x-query"), "a=1&b=%20");
  EXPECT_EQ(FindHeader(resp->headers, "x-echo"), "v1");
  EXPECT_EQ(FindHeader(resp->headers, "content-length"), "5000");
  EXPECT_EQ(resp->body, body);
}

TEST(HttpTest, EachWriteLeavesAtOnce) {
  // Holds the handler between its two writes until the client has read the first. If the server
  // kept the first chunk back, both sides would wait for each other and the test would hang.
  std::promise<void> first_read;
  auto read_future = first_read.get_future();
  auto server = Server::Listen("127.0.0.1", 0, [&](Request&, ResponseWriter& w) {
    (void)w.Write("data: one\n\n");
    read_future.wait();  // the client must see the first chunk before this returns
    (void)w.Write("data: two\n\n");
  });
  ASSERT_TRUE(server);
  auto resp = Do({.url = url(**server, "/stream")});
  ASSERT_TRUE(resp);
  // The handler declared no length, so the server has to choose chunked for an HTTP/1.1 request.
  EXPECT_EQ(FindHeader((*resp)->headers, "transfer-encoding"), "chunked");
  char buf[64];
  auto n = (*resp)->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "data: one\n\n");
  first_read.set_value();
  EXPECT_EQ((*resp)->ReadAll().value(), "data: two\n\n");
}

TEST(HttpTest, HandlerSeesTheCallerGoAway) {
  std::promise<bool> saw_gone;
  auto server = Server::Listen("127.0.0.1", 0, [&](Request& req, ResponseWriter& w) {
    (void)w.Write("partial");
    // Bounds the wait, so a departure that goes unnoticed fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!req.caller_gone() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    saw_gone.set_value(req.caller_gone());
  });
  ASSERT_TRUE(server);
  {
    // The read proves that the handler is running and has sent something before the response is
    // destroyed.
    auto resp = Do({.url = url(**server, "/")});
    ASSERT_TRUE(resp);
    char buf[16];
    ASSERT_TRUE((*resp)->Read(buf, sizeof buf));
  }  // the response closes its connection here
  // Waited for while the server is still up: caller_gone also answers true once the server stops,
  // which would hide a missed disconnect.
  EXPECT_TRUE(saw_gone.get_future().get());
}

TEST(HttpTest, TransportFailuresAreErrors) {
  // A port that was free a moment ago: nothing listens there now.
  int port = 0;
  {
    // Port 0 lets the system pick a free port; the server's destructor closes it at the end of the
    // block.
    auto s = Server::Listen("127.0.0.1", 0, [](Request&, ResponseWriter&) {});
    ASSERT_TRUE(s);
    port = (*s)->Port();
  }
  auto refused = Fetch({.method = "POST", .url = fmt::format("http://127.0.0.1:{}/x", port)});
  ASSERT_FALSE(refused);
  // The system's own words for the failure follow the last colon and differ by platform, so only
  // the part before them is compared.
  EXPECT_THAT(refused.error().Message(),
              HasSubstr(fmt::format("Post \"http://127.0.0.1:{}/x\": dial tcp 127.0.0.1:{}: ",
                                    port, port)));
  EXPECT_FALSE(Fetch({.url = "ftp://example/"}));
}

TEST(HttpTest, TimeoutAndCancellationAreTestable) {
  std::atomic<bool> release{false};
  auto server = Server::Listen("127.0.0.1", 0, [&](Request&, ResponseWriter& w) {
    while (!release) std::this_thread::sleep_for(5ms);
    (void)w.Write("late");
  });
  ASSERT_TRUE(server);
  auto timed = Fetch({.url = url(**server, "/"), .timeout = 100ms});
  ASSERT_FALSE(timed);
  EXPECT_TRUE(timed.error().Is(base::ErrDeadlineExceeded));

  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancel = true;
  });
  auto cancelled = Fetch({.url = url(**server, "/"), .cancelled = [&] { return cancel.load(); }});
  // Joined before the assertions: ASSERT returns from the test on failure, and destroying a thread
  // that is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(base::ErrCanceled));
  // Both handlers are still looping, since their clients gave up but they never ask caller_gone.
  // The server's destructor joins their threads, so the flag must be set before the test ends.
  release = true;
}

TEST(HttpTest, ShutdownWaitsForRunningRequestsWithinGrace) {
  std::atomic<bool> release{false};
  std::promise<void> started;
  auto server = Server::Listen("127.0.0.1", 0, [&](Request&, ResponseWriter& w) {
    // A promise can be set only once, so this handler may run for a single request. The last Fetch
    // below keeps to that because nothing accepts it.
    started.set_value();
    while (!release) std::this_thread::sleep_for(5ms);
    (void)w.Write("done");
  });
  ASSERT_TRUE(server);
  // Fetch blocks until the answer comes, so it needs a thread of its own while this one shuts the
  // server down.
  auto client = std::async(std::launch::async, [&] { return Fetch({.url = url(**server, "/")}); });
  // Without this wait Shutdown could find no running request and succeed at once.
  started.get_future().wait();
  // The grace of 50 ms runs out while the handler loops. Accepting has ended by then, but the
  // connection's thread is left running, so a second call can wait for it again.
  auto early = (*server)->Shutdown(50ms);
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().Is(base::ErrDeadlineExceeded));
  release = true;
  EXPECT_TRUE((*server)->Shutdown(2000ms));
  auto resp = client.get();
  ASSERT_TRUE(resp);
  // The answer was written after the server began to stop, and still arrives whole.
  EXPECT_EQ(resp->body, "done");
  // The port is closed now.
  EXPECT_FALSE(Fetch({.url = url(**server, "/")}));
}

}  // namespace
}  // namespace net
