#include "net/client.h"

#include <charconv>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/cancel.h"
#include "net/asio.h"
#include "net/io_wait.h"
#include "net/tls.h"
#include "platform/ports.h"
#include "platform/process.h"

namespace net {

using detail::RunOp;
using detail::WaitEnd;

namespace {

struct ParsedURL {
  std::string host;  // without brackets
  std::string port;
  std::string target;
  std::string host_header;
  bool tls = false;
};

base::Result<ParsedURL> parseURL(std::string_view url) {
  ParsedURL out;
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
    out.tls = true;
  } else {
    return base::Failf("unsupported protocol scheme in {}", url);
  }
  const std::string default_port = out.tls ? "443" : "80";
  const auto slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (out.target.front() == '?') out.target.insert(0, "/");
  out.host_header = std::string(authority);
  if (authority.empty()) return base::Failf("no host in request URL {}", url);
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return base::Failf("invalid host in {}", url);
    out.host = std::string(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    out.port = after.starts_with(":") ? std::string(after.substr(1)) : default_port;
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    out.port = colon == std::string_view::npos ? default_port : std::string(authority.substr(colon + 1));
  }
  if (out.port.empty()) out.port = default_port;
  return out;
}

// "Post", "Get": the method as Go's URL errors print it.
std::string opName(std::string_view method) {
  std::string op;
  for (std::size_t i = 0; i < method.size(); ++i) {
    op += i == 0 ? method[i] : static_cast<char>(std::tolower(static_cast<unsigned char>(method[i])));
  }
  return op;
}

}  // namespace

constexpr std::size_t kReadChunk = 64 * 1024;
// An answer's header, or a chunk's size line or trailer, longer than this
// ends the exchange: the read buffer holds it and one more read at most.
constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;

struct ClientResponse::Impl {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  // Over the socket for an https address; made once it is connected.
  std::unique_ptr<detail::TLSStream> tls;
  std::string tls_session_key;
  beast::flat_buffer buffer{std::size_t{kMaxHeaderBytes} + kReadChunk};
  std::optional<http::response_parser<http::buffer_body>> parser;
  detail::WaitOptions wait;
  std::string op_prefix;  // Post "url"
  bool done = false;
  std::string pool_key;  // host:port when the connection may be kept for reuse

  base::Error failure(std::string_view what, WaitEnd end,
                      const boost::system::error_code& ec) const {
    if (end == WaitEnd::kCancelled) {
      return base::Error::Wrap(op_prefix, base::ErrCanceled);
    }
    if (end == WaitEnd::kDeadline) {
      return base::Error::Wrap(op_prefix, base::ErrDeadlineExceeded);
    }
    return base::Error(fmt::format("{}: {}{}", op_prefix, what, ec.message()));
  }
};

namespace {

// Calls f with the stream an exchange reads and writes: the TLS stream of
// an https connection, else the socket.
template <typename F>
void withStream(ClientResponse::Impl& impl, F&& f) {
  if (impl.tls) {
    f(*impl.tls);
    return;
  }
  f(impl.socket);
}

// Connections kept open between exchanges, newest last. Shared by every
// thread; a connection is in the pool or with one response, never both.
class IdlePool {
 public:
  using ImplPtr = std::unique_ptr<ClientResponse::Impl>;

  // An open connection to `key`, or null.
  ImplPtr Take(const std::string& key) {
    for (;;) {
      ImplPtr impl;
      {
        std::lock_guard lock(mu_);
        dropExpired();
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
          if (it->impl->pool_key == key) {
            impl = std::move(it->impl);
            idle_.erase(std::next(it).base());
            break;
          }
        }
      }
      if (!impl) return nullptr;
      if (stillOpen(*impl)) return impl;
    }
  }

  void Put(ImplPtr impl) {
    std::lock_guard lock(mu_);
    dropExpired();
    if (idle_.size() >= kMaxIdle) idle_.erase(idle_.begin());
    idle_.push_back({std::move(impl), detail::Clock::now()});
  }

 private:
  // Well inside the 5 s our own and common servers keep an idle
  // connection, so the server is not closing it as it is reused.
  static constexpr auto kMaxAge = std::chrono::seconds(2);
  static constexpr std::size_t kMaxIdle = 16;

  struct Idle {
    ImplPtr impl;
    detail::Clock::time_point since;
  };

  // Without blocking: a connection with nothing to read is open; one at
  // its end, or with bytes nobody asked for, is not.
  static bool stillOpen(ClientResponse::Impl& impl);

  void dropExpired() {
    const auto now = detail::Clock::now();
    std::erase_if(idle_, [&](const Idle& i) { return now - i.since > kMaxAge; });
  }

  std::mutex mu_;
  std::vector<Idle> idle_;  // guarded by mu_
};

IdlePool& idlePool() {
  static IdlePool pool;
  return pool;
}

}  // namespace

bool IdlePool::stillOpen(ClientResponse::Impl& impl) {
  boost::system::error_code ec;
  char c;
  impl.socket.receive(asio::buffer(&c, 1), tcp::socket::message_peek, ec);
  return ec == asio::error::would_block;
}

ClientResponse::ClientResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ClientResponse::~ClientResponse() {
  auto& p = impl_->parser;
  // Kept only when this answer was read to its end and the server keeps
  // the connection: anything else leaves it in an unknown state.
  if (!impl_->pool_key.empty() && !impl_->done && p && p->is_done() && p->keep_alive() &&
      impl_->buffer.size() == 0 && impl_->socket.is_open()) {
    if (impl_->tls) detail::KeepTLSSession(*impl_->tls, impl_->tls_session_key);
    impl_->wait = {};
    idlePool().Put(std::move(impl_));
    return;
  }
  boost::system::error_code ignored;
  impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
  impl_->socket.close(ignored);
}

namespace {

// Body bytes already received, parsed into `buf`: a chunked answer's
// chunks that have arrived join one read. Stops at a partial chunk header
// (more must be read) and at a malformed answer (`ec`).
std::size_t parseBuffered(ClientResponse::Impl& impl, char* buf, std::size_t capacity,
                          boost::system::error_code& ec) {
  auto& p = *impl.parser;
  std::size_t total = 0;
  while (capacity > total && impl.buffer.size() > 0 && !p.is_done()) {
    p.get().body().data = buf + total;
    p.get().body().size = capacity - total;
    ec = {};
    const std::size_t used = p.put(impl.buffer.data(), ec);
    impl.buffer.consume(used);
    total += capacity - total - p.get().body().size;
    if (ec == http::error::need_buffer) {  // the caller's space is full
      ec = {};
      continue;
    }
    if (ec == http::error::need_more) {  // a partial chunk header: read on later
      ec = {};
      break;
    }
    if (ec) break;
  }
  return total;
}

}  // namespace

// Reads parse what has already arrived first, then take what the socket
// has without waiting, and only then wait for it to become readable: an
// answer whose parts arrive one by one costs one wake-up per part.
base::Result<std::size_t> ClientResponse::Read(char* buf, std::size_t capacity) {
  auto& p = *impl_->parser;
  while (!impl_->done && !p.is_done()) {
    boost::system::error_code ec;
    const std::size_t got = parseBuffered(*impl_, buf, capacity, ec);
    if (ec) return std::unexpected(impl_->failure("read body: ", WaitEnd::kCompleted, ec));
    if (got > 0 || p.is_done()) return got;

    const std::size_t room = impl_->buffer.max_size() - impl_->buffer.size();
    if (room == 0) {
      return std::unexpected(impl_->failure("read body: ", WaitEnd::kCompleted, http::error::buffer_overflow));
    }
    if (impl_->tls) {
      // A record that has arrived is taken at once; otherwise the read
      // waits through the TLS layer, which keeps what it holds of a
      // partial record between the two.
      const auto space = impl_->buffer.prepare(std::min(room, kReadChunk));
      std::size_t took = impl_->tls->read_some(space, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        auto [end, result] = RunOp(
            impl_->ioc, impl_->socket, [&](auto done) { impl_->tls->async_read_some(space, done); }, impl_->wait);
        if (end != WaitEnd::kCompleted) return std::unexpected(impl_->failure("read body: ", end, result.first));
        took = result.second;
        ec = result.first;
      }
      impl_->buffer.commit(took);
      // A server that closes without TLS's goodbye ends the body as a
      // plain close does; a cut body is still found cut below.
      if (detail::ClosedWithoutGoodbye(ec)) ec = asio::error::eof;
      if (!ec) continue;
      if (ec != asio::error::eof) return std::unexpected(impl_->failure("read body: ", WaitEnd::kCompleted, ec));
    }
    std::size_t n = 0;
    if (!ec) {
      n = impl_->socket.read_some(impl_->buffer.prepare(std::min(room, kReadChunk)), ec);
      impl_->buffer.commit(n);
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      auto [end, result] = RunOp(
          impl_->ioc, impl_->socket,
          [&](auto done) {
            impl_->socket.async_wait(tcp::socket::wait_read,
                                     [done](boost::system::error_code e) { done(e, 0); });
          },
          impl_->wait);
      if (end != WaitEnd::kCompleted || result.first) {
        return std::unexpected(impl_->failure("read body: ", end, result.first));
      }
      continue;
    }
    if (ec == asio::error::eof) {
      impl_->done = true;
      // A body that ends with the connection is complete; any other is cut.
      const std::size_t last = parseBuffered(*impl_, buf, capacity, ec);
      if (last > 0) return last;
      if (p.need_eof()) return 0;
      return std::unexpected(impl_->failure("read body: ", WaitEnd::kCompleted, asio::error::eof));
    }
    if (ec) return std::unexpected(impl_->failure("read body: ", WaitEnd::kCompleted, ec));
  }
  return 0;
}

base::Result<std::string> ClientResponse::ReadAll() { return ReadAllBody(*this); }

base::Status ValidateURL(std::string_view url) {
  auto parsed = parseURL(url);
  if (!parsed) return std::unexpected(parsed.error());
  return {};
}

namespace {

using Impl = ClientResponse::Impl;

base::Status connectTo(Impl& impl, const ParsedURL& url) {
  boost::system::error_code ec;
  tcp::resolver resolver(impl.ioc);
  const auto endpoints = resolver.resolve(url.host, url.port, ec);
  const std::string dial = fmt::format("dial tcp {}:{}: ", url.host, url.port);
  if (ec) return std::unexpected(impl.failure(dial, WaitEnd::kCompleted, ec));
  auto [end, result] = RunOp(
      impl.ioc, impl.socket,
      [&](auto done) {
        asio::async_connect(impl.socket, endpoints,
                            [done](boost::system::error_code e, const tcp::endpoint&) {
                              done(e, 0);
                            });
      },
      impl.wait);
  if (end != WaitEnd::kCompleted || result.first) {
    return std::unexpected(impl.failure(dial, end, result.first));
  }
  platform::KeepFromChildren(static_cast<std::intptr_t>(impl.socket.native_handle()));
  boost::system::error_code option_ec;
  impl.socket.set_option(tcp::no_delay(true), option_ec);
  impl.socket.non_blocking(true, option_ec);  // the body's reads try before they wait
  return {};
}

// The TLS handshake of an https connection: the server's certificate is
// checked against the system's store and the request's CA file, and must
// name the host. A refused certificate carries ErrCertificateRefused.
base::Status secure(Impl& impl, const ParsedURL& url, const std::string& ca_file) {
  impl.tls_session_key = url.host + ":" + url.port + "|" + ca_file;
  auto tls = detail::ClientTLS(impl.socket, url.host, ca_file, impl.tls_session_key);
  if (!tls) return std::unexpected(base::Error::Wrap(impl.op_prefix, tls.error()));
  impl.tls = std::move(*tls);
  auto [end, result] = RunOp(
      impl.ioc, impl.socket,
      [&](auto done) {
        detail::AsyncClientHandshake(*impl.tls, [done](boost::system::error_code e) { done(e, 0); });
      },
      impl.wait);
  const std::string what = fmt::format("tls handshake with {}:{}: ", url.host, url.port);
  if (end != WaitEnd::kCompleted) return std::unexpected(impl.failure(what, end, result.first));
  if (result.first) {
    std::string message = fmt::format("{}: {}{}", impl.op_prefix, what, detail::TLSFailure(*impl.tls, result.first));
    if (detail::CertificateRefused(*impl.tls)) {
      return std::unexpected(base::Error::WrapWithMessage(std::move(message), ErrCertificateRefused));
    }
    return std::unexpected(base::Error(std::move(message)));
  }
  return {};
}

// Whether the process that took a new connection on this machine's
// loopback is known to run as this user: asked of the connection's own
// row in the socket table (not of whoever listens on the port now), and
// no when it cannot be told. A server elsewhere is not ours to judge here.
bool peerIsThisUser(const Impl& impl) {
  boost::system::error_code ec;
  const auto remote = impl.socket.remote_endpoint(ec);
  if (ec) return false;
  if (!remote.address().is_loopback()) return true;
  const auto local = impl.socket.local_endpoint(ec);
  if (ec) return false;
  // The server's side of the connection shows in the table once its
  // kernel has taken our last handshake packet, which may come a moment
  // after our connect returned.
  for (int tries = 0; tries < 5; ++tries) {
    if (platform::LoopbackPeerIsThisUser(local.address().to_string(), local.port(), remote.address().to_string(),
                                         remote.port())) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// "port 13305 is held by another user's process (uid 1001)", or, when the
// connection's owner could not be told, that it could not; keeping
// ErrPeerNotThisUser testable.
base::Error foreignListener(const ParsedURL& url) {
  int port = 0;
  std::from_chars(url.port.data(), url.port.data() + url.port.size(), port);
  auto holder = platform::ListeningPortHolder(port);
  if (!holder || !holder->other_user) {
    return base::Error::WrapWithMessage(
        fmt::format("port {}: whose process took the connection cannot be told; nothing was sent to it", port),
        ErrPeerNotThisUser);
  }
  return base::Error::WrapWithMessage(platform::DescribePortInUse(port, *holder), ErrPeerNotThisUser);
}

// Whether a failure on a reused connection means the server had closed it
// before it took the request: nothing of an answer has arrived.
bool closedBeforeAnswer(const Impl& impl, const boost::system::error_code& ec) {
  return impl.buffer.size() == 0 &&
         (ec == http::error::end_of_stream || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == asio::error::broken_pipe);
}

// Sends the request on impl's connection and reads the answer's status and
// headers. `stale` is set when the connection turned out closed before an
// answer began, so that another connection may take the request.
base::Status exchange(Impl& impl, const ClientRequest& req, const ParsedURL& url, bool& stale) {
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", req.method, url.target,
                                 req.host.empty() ? url.host_header : req.host);
  for (const auto& h : req.headers) {
    if (HeaderNameEquals(h.name, "Host") || HeaderNameEquals(h.name, "Content-Length") ||
        HeaderNameEquals(h.name, "Connection") ||
        HeaderNameEquals(h.name, "Transfer-Encoding")) {
      continue;
    }
    head += fmt::format("{}: {}\r\n", h.name, h.value);
  }
  const bool bodyless_method = req.method == "GET" || req.method == "HEAD";
  if (!req.body.empty() || !bodyless_method) {
    head += fmt::format("Content-Length: {}\r\n", req.body.size());
  }
  head += req.reuse_connection ? "\r\n" : "Connection: close\r\n\r\n";
  const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(req.body)};
  auto [wend, wres] = RunOp(
      impl.ioc, impl.socket,
      [&](auto done) { withStream(impl, [&](auto& stream) { asio::async_write(stream, parts, done); }); },
      impl.wait);
  if (wend != WaitEnd::kCompleted || wres.first) {
    stale = wend == WaitEnd::kCompleted;
    return std::unexpected(impl.failure("write request: ", wend, wres.first));
  }

  // Interim answers (100 Continue to a copied Expect header) are skipped.
  for (;;) {
    impl.parser.emplace();
    impl.parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    impl.parser->header_limit(kMaxHeaderBytes);
    if (req.method == "HEAD") impl.parser->skip(true);
    auto [hend, hres] = RunOp(
        impl.ioc, impl.socket,
        [&](auto done) {
          withStream(impl, [&](auto& stream) { http::async_read_header(stream, impl.buffer, *impl.parser, done); });
        },
        impl.wait);
    if (hend != WaitEnd::kCompleted || hres.first) {
      stale = hend == WaitEnd::kCompleted && closedBeforeAnswer(impl, hres.first);
      return std::unexpected(impl.failure("read response: ", hend, hres.first));
    }
    const unsigned code = impl.parser->get().result_int();
    if (code < 100 || code >= 200 || code == 101) return {};
  }
}

}  // namespace

std::unique_ptr<ClientResponse> answered(std::unique_ptr<ClientResponse::Impl> impl) {
  std::unique_ptr<ClientResponse> resp(new ClientResponse(std::move(impl)));
  const auto& message = resp->impl_->parser->get();
  resp->status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    resp->headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return resp;
}

base::Result<std::unique_ptr<ClientResponse>> Do(const ClientRequest& req) {
  auto url = parseURL(req.url);
  const std::string op = fmt::format("{} \"{}\"", opName(req.method), req.url);
  if (!url) return std::unexpected(base::Error::Wrap(op, url.error()));
  // A connection checked for its owner serves only requests that ask for
  // that check, and the other way round.
  const std::string pool_key =
      req.reuse_connection ? fmt::format("{}://{}:{}{}|{}", url->tls ? "https" : "http", url->host, url->port,
                                         req.this_user_only ? "/this-user" : "", req.ca_file)
                           : "";
  std::optional<detail::Clock::time_point> deadline;
  if (req.timeout.count() > 0) deadline = detail::Clock::now() + req.timeout;

  auto prepare = [&](Impl& impl) {
    impl.op_prefix = op;
    impl.pool_key = pool_key;
    impl.wait = {.deadline = deadline, .cancelled = req.cancelled};
  };
  std::unique_ptr<Impl> impl;
  if (!pool_key.empty()) impl = idlePool().Take(pool_key);
  if (impl) {
    prepare(*impl);
    bool stale = false;
    auto sent = exchange(*impl, req, *url, stale);
    if (sent) return answered(std::move(impl));
    if (!stale) return std::unexpected(sent.error());
    impl.reset();  // closes it; a new connection takes the request
  }

  impl = std::make_unique<Impl>();
  prepare(*impl);
  // Reads take what has arrived up to 64 KB; an empty buffer would keep
  // them at 512 bytes, a trip through the event loop for every few lines
  // of a streamed answer.
  impl->buffer.reserve(kReadChunk);
  if (auto connected = connectTo(*impl, *url); !connected) return std::unexpected(connected.error());
  if (req.this_user_only && !peerIsThisUser(*impl)) return std::unexpected(foreignListener(*url));
  if (url->tls) {
    if (auto secured = secure(*impl, *url, req.ca_file); !secured) return std::unexpected(secured.error());
  }
  bool stale = false;
  if (auto sent = exchange(*impl, req, *url, stale); !sent) return std::unexpected(sent.error());
  return answered(std::move(impl));
}

base::Result<FullResponse> Fetch(const ClientRequest& req) {
  auto resp = Do(req);
  if (!resp) return std::unexpected(resp.error());
  auto body = (*resp)->ReadAll();
  if (!body) return std::unexpected(body.error());
  return FullResponse{(*resp)->status, std::move((*resp)->headers), std::move(*body)};
}

}  // namespace net
