// Connection reuse against a scripted server that shows which connection
// each request came on, and closes connections where a real server would.
#include <atomic>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/asio.h"
#include "net/client.h"

namespace net {
namespace {

// One accepted connection and the bytes read past the last request.
struct Conn {
  explicit Conn(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  std::string pending;
};

// Serves each connection on a thread of its own: `script(conn, index)`.
class ScriptedServer {
 public:
  using Script = std::function<void(Conn&, int)>;
  explicit ScriptedServer(Script script)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        script_(std::move(script)),
        thread_([this] { serve(); }) {}
  ~ScriptedServer() {
    stopping_ = true;
    boost::system::error_code ignored;
    // Wakes the accept with one last connection.
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
    for (auto& t : workers_) t.join();
  }
  std::string URL(std::string_view target) const {
    return fmt::format("http://127.0.0.1:{}{}", acceptor_.local_endpoint().port(), target);
  }
  int Connections() const { return connections_; }
  int Requests() const { return requests_; }

  // Reads one request head; false when the connection ended instead, or
  // the server is stopping. Polls, so that stopping needs no call on a
  // socket another thread is blocked in.
  bool ReadRequest(Conn& conn) {
    boost::system::error_code ec;
    conn.socket.non_blocking(true, ec);
    for (;;) {
      if (const auto end = conn.pending.find("\r\n\r\n"); end != std::string::npos) {
        conn.pending.erase(0, end + 4);
        ++requests_;
        return true;
      }
      char buf[4096];
      const std::size_t n = conn.socket.read_some(asio::buffer(buf), ec);
      if (ec == asio::error::would_block) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      if (ec) return false;
      conn.pending.append(buf, n);
    }
  }
  static void Answer(Conn& conn, std::string_view body) {
    boost::system::error_code ignored;
    conn.socket.non_blocking(false, ignored);
    asio::write(conn.socket,
                asio::buffer(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body)),
                ignored);
  }

 private:
  void serve() {
    for (int index = 0;; ++index) {
      auto conn = std::make_unique<Conn>(io_);
      boost::system::error_code ec;
      acceptor_.accept(conn->socket, ec);
      if (ec || stopping_) return;
      ++connections_;
      Conn& c = *conns_.emplace_back(std::move(conn));
      workers_.emplace_back([this, &c, index] {
        script_(c, index);
        boost::system::error_code ignored;
        c.socket.shutdown(tcp::socket::shutdown_both, ignored);
      });
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  Script script_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::vector<std::unique_ptr<Conn>> conns_;  // the accept thread's until it ends
  std::vector<std::thread> workers_;          // the accept thread's until it ends
  std::thread thread_;
};

std::string fetchBody(const std::string& url, bool reuse) {
  auto resp = Fetch({.url = url, .reuse_connection = reuse});
  if (!resp) return "error: " + resp.error().Message();
  return resp->body;
}

TEST(ClientReuseTest, AnAnswerReadToItsEndLeavesTheConnectionForTheNext) {
  ScriptedServer server([&server](Conn& conn, int index) {
    for (int n = 0; server.ReadRequest(conn); ++n) ScriptedServer::Answer(conn, fmt::format("{}/{}", index, n));
  });
  EXPECT_EQ(fetchBody(server.URL("/a"), true), "0/0");
  EXPECT_EQ(fetchBody(server.URL("/a"), true), "0/1");
  EXPECT_EQ(fetchBody(server.URL("/a"), true), "0/2");
  // Without reuse the request asks the server to close, on a connection of its own.
  EXPECT_EQ(fetchBody(server.URL("/a"), false), "1/0");

  // An answer left unread closes its connection.
  {
    auto resp = Do({.url = server.URL("/a"), .reuse_connection = true});
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ((*resp)->status, 200);
  }
  EXPECT_EQ(fetchBody(server.URL("/a"), true), "2/0");
  EXPECT_EQ(server.Connections(), 3);
}

TEST(ClientReuseTest, AConnectionTheServerClosedIsReplaced) {
  // Connection 0 answers once and closes; connection 1 answers once and
  // closes as the next request arrives, without answering it; the rest
  // answer every request.
  ScriptedServer server([&server](Conn& conn, int index) {
    if (!server.ReadRequest(conn)) return;
    ScriptedServer::Answer(conn, fmt::format("{}", index));
    if (index == 0) return;
    if (index == 1) {
      server.ReadRequest(conn);
      return;
    }
    while (server.ReadRequest(conn)) ScriptedServer::Answer(conn, fmt::format("{}", index));
  });
  EXPECT_EQ(fetchBody(server.URL("/a"), true), "0");
  // Found closed before it is used.
  EXPECT_EQ(fetchBody(server.URL("/a"), true), "1");
  // Closed as the request arrives: the request goes again on a new one.
  EXPECT_EQ(fetchBody(server.URL("/a"), true), "2");
  EXPECT_EQ(server.Connections(), 3);
  EXPECT_EQ(server.Requests(), 4);
}

}  // namespace
}  // namespace net
