#include "net/server.h"

#include <optional>

#include <fmt/format.h>

#include "base/cancel.h"
#include "net/asio.h"
#include "net/io_wait.h"
#include "platform/ports.h"
#include "platform/process.h"

namespace net {

using detail::RunOp;
using detail::WaitEnd;
using detail::WaitOptions;

struct Server::Impl {
  Handler handler;
  ServerOptions options;
  asio::io_context accept_ioc;
  tcp::acceptor acceptor{accept_ioc};
};

struct Server::Connection {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  std::atomic<bool> busy{false};  // a request is being handled
  std::atomic<bool> done{false};  // the thread has finished
  std::thread thread;
};

namespace {

// Streams one answer onto the connection: a declared Content-Length is
// honoured as is; otherwise HTTP/1.1 answers are chunked and HTTP/1.0
// answers end with the connection.
class ConnectionWriter final : public ResponseWriter {
 public:
  // `cut_off(began)` answers true once a write waiting since `began` must
  // give up because the server stops.
  ConnectionWriter(asio::io_context& ioc, tcp::socket& socket, unsigned version,
                   bool head, const std::atomic<bool>& stopping, std::chrono::milliseconds write_timeout,
                   std::function<bool(detail::Clock::time_point)> cut_off)
      : ioc_(ioc), socket_(socket), version_(version), head_(head), stopping_(stopping),
        write_timeout_(write_timeout), cut_off_(std::move(cut_off)) {}

  Headers& Header() override { return headers_; }

  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }

  base::Status Write(std::string_view data) override {
    if (!header_sent_) sendHeader(false);
    if (failed_) return base::Fail("write: connection closed");
    if (data.empty() || head_) return {};
    body_bytes_ += data.size();
    if (chunked_) {
      const std::string size_line = fmt::format("{:x}\r\n", data.size());
      const std::array<asio::const_buffer, 3> parts{asio::buffer(size_line),
                                                    asio::buffer(data.data(), data.size()),
                                                    asio::buffer("\r\n", 2)};
      return send(parts);
    }
    return send(asio::buffer(data.data(), data.size()));
  }

  void Flush() override {
    if (!header_sent_) sendHeader(false);
  }

  // Ends the answer. Returns whether the connection can carry another
  // request.
  bool Finish() {
    if (!header_sent_) sendHeader(true);
    if (chunked_ && !failed_) (void)send(asio::buffer("0\r\n\r\n", 5));
    if (declared_length_ && *declared_length_ != body_bytes_ && !head_) return false;
    return !failed_ && !close_after_;
  }

  int Status() const { return status_ == 0 ? 200 : status_; }

 private:
  template <typename Buffers>
  base::Status send(const Buffers& buffers) {
    if (failed_) return base::Fail("write: connection closed");
    // Most writes fit in the socket's send buffer: they go straight to the
    // socket, without a trip through the event loop. Only what the socket
    // cannot take now waits for it there.
    boost::system::error_code ec;
    const std::size_t sent = asio::write(socket_, buffers, ec);  // the socket is non-blocking
    if (sent == asio::buffer_size(buffers)) return {};
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      failed_ = true;
      return base::Failf("write: {}", ec.message());
    }
    beast::buffers_suffix<Buffers> rest(buffers);
    rest.consume(sent);
    const auto began = detail::Clock::now();
    auto [end, result] = RunOp(
        ioc_, socket_,
        [&](auto done) { asio::async_write(socket_, rest, done); },
        {.deadline = began + write_timeout_, .cancelled = [&] { return cut_off_(began); }});
    if (end != WaitEnd::kCompleted || result.first) {
      failed_ = true;
      if (end == WaitEnd::kDeadline) return base::Fail("write: the peer stopped reading");
      if (end == WaitEnd::kCancelled) return base::Fail("write: server stopped");
      return base::Failf("write: {}", result.first.message());
    }
    return {};
  }

  void sendHeader(bool finishing) {
    header_sent_ = true;
    DeleteHeader(headers_, "Transfer-Encoding");
    DeleteHeader(headers_, "Connection");
    DeleteHeader(headers_, "Keep-Alive");
    const int status = Status();
    const bool bodiless = status == 204 || status == 304 || (status >= 100 && status < 200);
    if (auto len = FindHeader(headers_, "Content-Length")) {
      try {
        declared_length_ = std::stoull(*len);
      } catch (const std::exception&) {
        DeleteHeader(headers_, "Content-Length");
      }
    }
    if (!declared_length_ && !bodiless) {
      if (finishing) {
        headers_.push_back({"Content-Length", "0"});
        declared_length_ = 0;
      } else if (version_ >= 11) {
        chunked_ = true;
        headers_.push_back({"Transfer-Encoding", "chunked"});
      } else {
        close_after_ = true;
      }
    }
    if (stopping_) close_after_ = true;
    if (close_after_) headers_.push_back({"Connection", "close"});

    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status,
                                   std::string_view(http::obsolete_reason(
                                       static_cast<http::status>(status))));
    for (const auto& h : headers_) head += fmt::format("{}: {}\r\n", h.name, h.value);
    head += "\r\n";
    head_buffer_ = std::move(head);
    (void)send(asio::buffer(head_buffer_));
  }

  asio::io_context& ioc_;
  tcp::socket& socket_;
  unsigned version_;
  bool head_;
  const std::atomic<bool>& stopping_;
  std::chrono::milliseconds write_timeout_;
  std::function<bool(detail::Clock::time_point)> cut_off_;
  Headers headers_;
  int status_ = 0;
  bool header_sent_ = false;
  bool chunked_ = false;
  bool close_after_ = false;
  bool failed_ = false;
  std::optional<std::uint64_t> declared_length_;
  std::uint64_t body_bytes_ = 0;
  std::string head_buffer_;
};

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A whole short answer for a request refused before any handler saw it;
// the connection closes after it.
std::string refusal(int status, std::string_view text) {
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
                     "Connection: close\r\n\r\n{}",
                     status, std::string_view(http::obsolete_reason(static_cast<http::status>(status))),
                     text.size(), text);
}

// Sends a refusal without waiting long for a peer that does not read,
// then takes (and drops) a little more of what the peer is still sending:
// closing on unread bytes resets the connection, and a reset can lose
// the refusal before the peer reads it.
void refuse(asio::io_context& ioc, tcp::socket& socket, int status, std::string_view text,
            std::chrono::milliseconds linger) {
  const std::string answer = refusal(status, text);
  const auto until = detail::Clock::now() + linger;
  auto [end, result] = RunOp(
      ioc, socket, [&](auto done) { asio::async_write(socket, asio::buffer(answer), done); },
      {.deadline = until});
  if (end != WaitEnd::kCompleted || result.first) return;
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 64 * 1024> sink{};
  for (std::size_t drained = 0; drained < (1u << 20);) {
    auto [dend, dres] = RunOp(
        ioc, socket, [&](auto done) { socket.async_read_some(asio::buffer(sink), done); }, {.deadline = until});
    if (dend != WaitEnd::kCompleted || dres.first) return;
    drained += dres.second;
  }
}

// The request line and header fields of `message`, Host apart.
template <typename Message>
Request requestOf(const Message& message) {
  Request req;
  req.method = std::string(message.method_string());
  req.target = std::string(message.target());
  for (const auto& field : message) {
    if (field.name() == http::field::host) {
      req.host = std::string(field.value());
    } else {
      req.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
  }
  return req;
}

// True when the peer has closed its side (or the socket broke). Bytes of a
// pipelined next request count as "still there". The socket is
// non-blocking, so the peek answers at once.
bool peerGone(tcp::socket& socket) {
  boost::system::error_code ec;
  char c = 0;
  const std::size_t n =
      socket.receive(asio::buffer(&c, 1), tcp::socket::message_peek, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return false;
  return ec || n == 0;
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl, int port) : impl_(std::move(impl)), port_(port) {}

base::Result<std::unique_ptr<Server>> Server::Listen(std::string_view host, int port,
                                                     Handler handler,
                                                     ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->options = options;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  const std::string where = fmt::format("listen tcp {}:{}", host, port);
  if (ec) return base::Failf("{}: {}", where, ec.message());
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& acceptor = impl->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) platform::KeepFromChildren(static_cast<std::intptr_t>(acceptor.native_handle()));
#ifndef _WIN32
  // Lets a restarted server take its port back while old connections
  // linger in TIME_WAIT; Windows gives this option another meaning.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Failf("{}: {}", where, ec.message());
  const int bound = acceptor.local_endpoint().port();
  std::unique_ptr<Server> server(new Server(std::move(impl), bound));
  server->accept_thread_ = std::thread([s = server.get()] { s->acceptLoop(); });
  return server;
}

Server::~Server() {
  (void)Shutdown(std::chrono::milliseconds(0));
  reapFinished(true);
}

void Server::acceptLoop() {
  for (;;) {
    auto conn = std::make_unique<Connection>();
    auto [end, result] = RunOp(
        impl_->accept_ioc, impl_->acceptor,
        [&](auto done) {
          impl_->acceptor.async_accept(conn->socket, [done](boost::system::error_code ec) {
            done(ec, 0);
          });
        },
        {.cancelled = [this] { return stopping_.load(); }});
    if (end != WaitEnd::kCompleted || stopping_) return;
    if (result.first) continue;  // a failed accept (peer reset) ends nothing
    platform::KeepFromChildren(static_cast<std::intptr_t>(conn->socket.native_handle()));
    // Streamed answers are many small writes: send each at once.
    boost::system::error_code ignored;
    conn->socket.set_option(tcp::no_delay(true), ignored);
    // Non-blocking for good: the connection's own operations are all
    // asynchronous, and the direct writes and the peer check must never
    // block.
    conn->socket.non_blocking(true, ignored);
    reapFinished(false);
    bool full = false;
    {
      std::lock_guard lock(conns_mu_);
      full = conns_.size() >= impl_->options.max_connections;
    }
    if (full) {
      // Short: the accept loop waits meanwhile.
      refuse(conn->ioc, conn->socket, 503, "too many connections\n", std::chrono::milliseconds(100));
      conn->socket.close(ignored);
      continue;
    }
    Connection* c = conn.get();
    {
      std::lock_guard lock(conns_mu_);
      conns_.push_back(std::move(conn));
    }
    c->thread = std::thread([this, c] {
      serveConnection(*c);
      c->done = true;
    });
  }
}

void Server::serveConnection(Connection& conn) {
  const ServerOptions& options = impl_->options;
  // Reads take what has arrived up to 64 KB: an empty buffer keeps them at
  // 512 bytes, a trip through the event loop for each of them. The cap
  // ends a peer that sends a header, a chunk's size line or a trailer
  // without end (the read fails once the buffer is full).
  constexpr std::size_t kServerReadChunk = 64 * 1024;
  beast::flat_buffer buffer(std::size_t{options.max_header_bytes} + kServerReadChunk);
  buffer.reserve(kServerReadChunk);
  boost::system::error_code endpointEc;
  const auto localEnd = conn.socket.local_endpoint(endpointEc);
  const auto peerEnd = endpointEc ? decltype(localEnd){} : conn.socket.remote_endpoint(endpointEc);
  const int localPort = localEnd.port();
  const int peerPort = endpointEc ? 0 : peerEnd.port();
  // Whose process is at the other end is asked of the socket table once
  // per connection, and only when a screen or a handler wants to know.
  std::optional<bool> peerIsThisUser;
  const auto peerCheck = [&peerIsThisUser, &localEnd, &peerEnd, localPort, peerPort] {
    if (!peerIsThisUser) {
      peerIsThisUser = peerPort != 0 && platform::LoopbackPeerIsThisUser(localEnd.address().to_string(), localPort,
                                                                         peerEnd.address().to_string(), peerPort);
    }
    return *peerIsThisUser;
  };
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(options.max_body_bytes);
    parser.header_limit(options.max_header_bytes);
    const auto header_deadline = detail::Clock::now() + options.header_timeout;
    auto [end, result] = RunOp(
        conn.ioc, conn.socket,
        [&](auto done) { http::async_read_header(conn.socket, buffer, parser, done); },
        {.deadline = header_deadline,
         .cancelled = [this] { return stopping_.load(); }});
    // A body over the limit is refused from its declared length (the
    // parser's header check), before any of it is read.
    if (end == WaitEnd::kCompleted && result.first == http::error::body_limit) {
      refuse(conn.ioc, conn.socket, 413, "request body too large\n", std::chrono::seconds(1));
      break;
    }
    if (end != WaitEnd::kCompleted || result.first) break;

    auto& header = parser.get();
    if (options.screen) {
      Request head = requestOf(header);
      head.peer_is_this_user = peerCheck;
      if (auto refusal = options.screen(head)) {
        refuse(conn.ioc, conn.socket, refusal->status, refusal->text, std::chrono::seconds(1));
        break;
      }
    }
    const WaitOptions body_wait{.deadline = detail::Clock::now() + options.body_timeout,
                                .cancelled = [this] { return stopping_.load(); }};
    if (beast::iequals(header[http::field::expect], "100-continue")) {
      auto [cend, cres] = RunOp(
          conn.ioc, conn.socket,
          [&](auto done) { asio::async_write(conn.socket, asio::buffer(kContinue.data(), kContinue.size()), done); },
          body_wait);
      if (cend != WaitEnd::kCompleted || cres.first) break;
    }
    auto [bend, bres] = RunOp(
        conn.ioc, conn.socket,
        [&](auto done) { http::async_read(conn.socket, buffer, parser, done); }, body_wait);
    if (bend == WaitEnd::kCompleted && bres.first == http::error::body_limit) {
      refuse(conn.ioc, conn.socket, 413, "request body too large\n", std::chrono::seconds(1));
      break;
    }
    if (bend != WaitEnd::kCompleted || bres.first) break;

    auto message = parser.release();
    Request req = requestOf(message);
    req.body = std::move(message.body());
    // A stopping server ends its handlers' waits as a gone caller would.
    req.caller_gone = [this, &conn] { return stopping_.load() || peerGone(conn.socket); };
    req.peer_is_this_user = peerCheck;

    ConnectionWriter writer(conn.ioc, conn.socket, message.version(),
                            message.method() == http::verb::head, stopping_, options.write_timeout,
                            [this](detail::Clock::time_point began) { return writeCutOff(began); });
    conn.busy = true;
    impl_->handler(req, writer);
    const bool reusable = writer.Finish() && message.keep_alive();
    conn.busy = false;
    if (!reusable || stopping_) break;
  }
  boost::system::error_code ignored;
  conn.socket.shutdown(tcp::socket::shutdown_both, ignored);
  conn.socket.close(ignored);
}

void Server::reapFinished(bool wait_all) {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(conns_mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (wait_all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock: a connection may be finishing a request.
  for (auto& c : finished) {
    if (c->thread.joinable()) c->thread.join();
  }
}

// A peer that reads takes each write within moments; one whose write has
// waited a second since the server began to stop has stalled, and the
// program's quit does not wait for it.
bool Server::writeCutOff(std::chrono::steady_clock::time_point began) const {
  if (!stopping_) return false;
  const auto stopped = detail::Clock::time_point(detail::Clock::duration(stopped_at_.load()));
  return detail::Clock::now() - std::max(began, stopped) >= std::chrono::seconds(1);
}

base::Status Server::Shutdown(std::chrono::milliseconds grace) {
  if (!stopping_) stopped_at_ = detail::Clock::now().time_since_epoch().count();
  stopping_ = true;
  if (accept_thread_.joinable()) accept_thread_.join();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  const auto deadline = detail::Clock::now() + grace;
  for (;;) {
    bool any_running = false;
    {
      std::lock_guard lock(conns_mu_);
      for (const auto& c : conns_) any_running = any_running || !c->done;
    }
    if (!any_running) break;
    if (detail::Clock::now() >= deadline) {
      return std::unexpected(base::Error::Wrap("shutdown", base::ErrDeadlineExceeded));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reapFinished(true);
  return {};
}

}  // namespace net
